# cmake -DDIR=<folder> -P field_names.cmake: fails, naming each offending
# line, when a C++ source of the folder names a page's field by its number
# (dvadm27::f368). Numbers say nothing to a reader and move when a page
# gains a field; a field the code touches takes an alias= in its page
# source, and the code names it by that alias.
file(GLOB sources ${DIR}/*.cpp)
set(pattern "[A-Za-z0-9_]*::f[0-9]+([^A-Za-z0-9_]|$)")
set(refused 0)
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "${pattern}")
  foreach(line ${lines})
    string(REGEX MATCHALL "${pattern}" fields "${line}")
    list(TRANSFORM fields REPLACE "[^A-Za-z0-9_:]" "")
    list(JOIN fields " " fields)
    string(STRIP "${line}" line)
    message("${source}: names ${fields} by number: ${line}")
    math(EXPR refused "${refused} + 1")
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "${refused} line(s) name a page field by number: give the field an "
                      "alias= in its page source (console/forms/*.form) and use the alias")
endif()
