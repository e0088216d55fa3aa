# Embeds a script in the program byte for byte, as a C++ array of chars
# ending in a zero byte, declared `extern const char NAME[];` in HEADER.
# The file's first block of comment lines ("//" at the start of each line)
# and the blank line after it are left out: they describe the file for its
# readers, and are no part of what the program writes.
#
# Included by the build, it gives davore_embed_script(INPUT OUTPUT NAME
# HEADER), which adds the command that makes the C++ source OUTPUT from
# INPUT again whenever either changes; that command runs this file as a
# script (cmake -P) to write OUTPUT.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" text)
  string(REGEX REPLACE "^(//[^\n]*\n)+\n" "" text "${text}")
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('....',){16})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.new"
       "// Made from ${INPUT} by cmake/embedScript.cmake.\n"
       "#include \"${HEADER}\"\n\nnamespace zarn {\n\nconst char ${NAME}[] = {\n${bytes}'\\0'};\n\n}  // namespace zarn\n")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
  return()
endif()

function(davore_embed_script input output name header)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DNAME=${name}" "-DHEADER=${header}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS "${input}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
