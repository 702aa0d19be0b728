# The fault tables are written with designated initializers, which leave the
# fields a case does not need at their defaults on purpose.
target_compile_options(faults_test PRIVATE -Wno-missing-field-initializers)
