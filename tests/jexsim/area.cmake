# The command-line tests run the jexsim executable.
if(TARGET jexsim)
  add_dependencies(jexsim_test jexsim)
endif()
