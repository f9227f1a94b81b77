# Composes a built-in page from the shared template and the page's own part.
#
#   cmake -DTEMPLATE=<page.html> -DPART=<name.part.html> -DOUTPUT=<name.html> -P compose_page.cmake
#
# A line of the template holding only "<!-- slot:NAME -->" (indented or not)
# is replaced by the part's section NAME, byte for byte; a slot the part does
# not fill is dropped with its line. The part is a run of sections, each
# opened by a line "<!-- slot:NAME -->" at the start of a line.
#
# The texts hold semicolons (style sheet, script), so they are handled only as
# quoted strings, never as CMake lists.
cmake_minimum_required(VERSION 3.25)

foreach(var TEMPLATE PART OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compose_page: ${var} is not set")
  endif()
endforeach()

file(READ "${TEMPLATE}" page)
file(READ "${PART}" rest)

set(marker_regex "<!-- slot:([a-z]+) -->\n")

# The part's sections.
set(section_names "")
while(NOT rest STREQUAL "")
  string(REGEX MATCH "^${marker_regex}" opening "${rest}")
  if(opening STREQUAL "")
    message(FATAL_ERROR "compose_page: ${PART} must open each section with a line <!-- slot:NAME -->")
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name IN_LIST section_names)
    message(FATAL_ERROR "compose_page: ${PART} fills slot ${name} twice")
  endif()
  list(APPEND section_names "${name}")
  string(LENGTH "${opening}" opening_length)
  string(SUBSTRING "${rest}" ${opening_length} -1 rest)
  string(FIND "${rest}" "\n<!-- slot:" next)
  if(next EQUAL -1)
    set(section_${name} "${rest}")
    set(rest "")
  else()
    math(EXPR next "${next} + 1")
    string(SUBSTRING "${rest}" 0 ${next} section_${name})
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
endwhile()

# The template's slots, each a whole line.
string(REGEX MATCHALL "[ ]*${marker_regex}" slots "${page}")
set(slot_names "")
foreach(slot IN LISTS slots)
  string(REGEX MATCH "${marker_regex}" ignored "${slot}")
  set(name "${CMAKE_MATCH_1}")
  if(name IN_LIST slot_names)
    message(FATAL_ERROR "compose_page: ${TEMPLATE} has slot ${name} twice")
  endif()
  list(APPEND slot_names "${name}")
  string(REPLACE "${slot}" "${section_${name}}" page "${page}")
endforeach()

foreach(name IN LISTS section_names)
  if(NOT name IN_LIST slot_names)
    message(FATAL_ERROR "compose_page: ${PART} fills slot ${name}, which ${TEMPLATE} does not have")
  endif()
endforeach()

file(WRITE "${OUTPUT}" "${page}")
