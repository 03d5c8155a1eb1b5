# KAVRIN_SANITIZE builds everything (libraries, program and tests) with the
# named sanitizers, e.g. "address,undefined" or "thread".  Thread cannot be
# combined with address.  Suppressions for reports inside Qt, libcurl and the
# system libraries are in tests/sanitizers and are set for every test.
set(KAVRIN_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(KAVRIN_SANITIZE)
  string(REPLACE "," ";" kavrin_sanitizers "${KAVRIN_SANITIZE}")
  foreach(s IN LISTS kavrin_sanitizers)
    if(NOT s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "KAVRIN_SANITIZE: unknown sanitizer '${s}'")
    endif()
  endforeach()
  if("thread" IN_LIST kavrin_sanitizers AND "address" IN_LIST kavrin_sanitizers)
    message(FATAL_ERROR "KAVRIN_SANITIZE: thread cannot be combined with address")
  endif()
  # Undefined behaviour stops the program like any other report, so a test
  # that meets it fails.
  add_compile_options(-fsanitize=${KAVRIN_SANITIZE} -fno-omit-frame-pointer)
  if("undefined" IN_LIST kavrin_sanitizers)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_link_options(-fsanitize=${KAVRIN_SANITIZE})
endif()
