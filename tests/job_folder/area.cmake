# The second host of the shared-folder cases is the end-to-end host program,
# loading the built library.
add_dependencies(job_folder_test jexhost jexserial)
target_compile_definitions(job_folder_test PRIVATE
  JEXHOST_PROGRAM="$<TARGET_FILE:jexhost>"
  JEXSERIAL_LIBRARY="$<TARGET_FILE:jexserial>")
