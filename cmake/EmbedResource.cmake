# Embeds a file's bytes into a target as a generated C++ source:
#   namespace kv::embedded { extern const unsigned char NAME[]; extern const std::size_t NAME_size; }
# NAME holds the file's bytes followed by one zero byte that NAME_size does not count.
#
#   kv_embed_resource(<target> <input file> <NAME>)
#
# The same file, run with "cmake -P", writes the source at build time, so the build always embeds
# the file as it stands.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" bytes HEX)
  string(LENGTH "${bytes}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # Sixteen bytes a line keep the generated file readable.
  set(lines "")
  foreach(offset RANGE 0 ${hexLength} 32)
    string(SUBSTRING "${bytes}" ${offset} 32 chunk)
    if(NOT chunk STREQUAL "")
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," chunk "${chunk}")
      string(APPEND lines "${chunk}\n")
    endif()
  endforeach()
  set(bytes "${lines}")
  get_filename_component(inputName "${INPUT}" NAME)
  file(WRITE "${OUTPUT}.tmp"
       "// Generated from ${inputName} at build time; edit that file instead.\n"
       "#include <cstddef>\n\n"
       "namespace kv::embedded {\n\n"
       "extern const unsigned char ${NAME}[];\n"
       "extern const std::size_t ${NAME}_size;\n\n"
       "const unsigned char ${NAME}[] = {\n${bytes}0x00};\n"
       "const std::size_t ${NAME}_size = ${size};\n\n"
       "}  // namespace kv::embedded\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

function(kv_embed_resource target input name)
  set(output ${CMAKE_BINARY_DIR}/generated/embedded_${name}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${input} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
