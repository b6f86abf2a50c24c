# Names the rows of translation tables for the code: generates, at build time, a header with one
# enum per table from the tables' "key" column (cmake/text_keys.py), and makes `target` (and so
# every target that links it) wait for the header before it compiles.
#
#   kv_text_keys(<target> <header> <namespace> <Enum>=<table> [<Enum>=<table> ...])
#
# The header lands in ${CMAKE_BINARY_DIR}/generated/<header>, on kv_shared's include path.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(kv_text_keys target header namespace)
  set(output ${CMAKE_BINARY_DIR}/generated/${header})
  set(tables "")
  foreach(pair IN LISTS ARGN)
    string(REGEX REPLACE "^[^=]*=" "" table "${pair}")
    list(APPEND tables ${table})
  endforeach()
  set(script ${CMAKE_SOURCE_DIR}/cmake/text_keys.py)
  add_custom_command(
    OUTPUT ${output}
    COMMAND Python3::Interpreter ${script} ${output} ${namespace} ${ARGN}
    DEPENDS ${tables} ${script}
    COMMENT "Naming the texts of ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
