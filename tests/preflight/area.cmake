# The pre-flight check lives in the command-line tool's pieces.
target_link_libraries(preflight_test PRIVATE jexprintcore)
