# vesnor_embed(target name1 file1 [name2 file2 ...]): compiles files into a
# static library; each becomes `extern const std::string_view vesnor::assets::<name>`.
# A relative file is taken from the source tree, an absolute one as it is
# (e.g. a page made by vesnor_assemble_page).
function(vesnor_embed target)
  set(args ${ARGN})
  set(outputs)
  while(args)
    list(POP_FRONT args name file)
    if(IS_ABSOLUTE ${file})
      set(in ${file})  # a generated file
    else()
      set(in ${CMAKE_SOURCE_DIR}/${file})
    endif()
    set(out ${CMAKE_BINARY_DIR}/embedded/${name}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DNAME=${name} -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
      DEPENDS ${in} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake VERBATIM)
    list(APPEND outputs ${out})
  endwhile()
  add_library(${target} STATIC ${outputs})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# vesnor_assemble_page(out template part...): one HTML text at `out` (in the
# build tree) from `template` with its "@@include <part>@@" lines inlined.
function(vesnor_assemble_page out template)
  set(deps)
  foreach(part ${ARGN})
    list(APPEND deps ${CMAKE_SOURCE_DIR}/${part})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${template} -DOUT=${out}
      -P ${CMAKE_SOURCE_DIR}/cmake/inline_parts.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${template} ${deps} ${CMAKE_SOURCE_DIR}/cmake/inline_parts.cmake VERBATIM)
endfunction()
