# Inlines the parts of a page into its template: each line of the template
# that reads "@@include <file>@@" (white space around it allowed) is replaced
# by that file's text, read from the template's folder.
#   cmake -DIN=<template> -DOUT=<page> -P inline_parts.cmake
get_filename_component(dir ${IN} ABSOLUTE)
get_filename_component(dir ${dir} DIRECTORY)
file(READ ${IN} page)
string(REGEX MATCHALL "@@include [^@]+@@" markers "${page}")
foreach(marker ${markers})
  string(REGEX REPLACE "@@include ([^@]+)@@" "\\1" part "${marker}")
  file(READ ${dir}/${part} text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "${marker}" "${text}" page "${page}")
endforeach()
file(WRITE ${OUT} "${page}")
