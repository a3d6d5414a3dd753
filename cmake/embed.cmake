# vesnor_embed(target name1 file1 [name2 file2 ...]): compiles files into a
# static library; each becomes `extern const std::string_view vesnor::assets::<name>`.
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
