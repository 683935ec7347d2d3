# Fails if any of FILES (a |-separated list of programs and modules) needs a
# shared Highway library at run time. OBJDUMP -p lists the libraries a file
# names itself (ELF NEEDED, PE DLL imports); LDD, where given, adds those it
# needs through other libraries.
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  string(REGEX MATCHALL "(NEEDED|DLL Name:)[^\n]*" needed "${listing}")
  if(LDD)
    execute_process(COMMAND "${LDD}" "${file}" OUTPUT_VARIABLE resolved RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${LDD} ${file} failed")
    endif()
    list(APPEND needed "${resolved}")
  endif()
  string(TOLOWER "${needed}" lowered)
  if(lowered MATCHES "libhwy|hwy[.]dll")
    message(FATAL_ERROR "${file} needs a shared Highway at run time:\n${needed}")
  endif()
  message(STATUS "${file}: no shared Highway")
endforeach()
