# cmake -DCHECK=<console/field_names.cmake> -DWORK=<scratch folder> -P field_names_test.cmake
# The console's build check on one line of C++ at a time: "refused" with the
# fields it must name, or "passes".
set(cases
    "refused|fxputn_text(dvadm27::f368, 0, \"\")|dvadm27::f368"
    "refused|for (int field : {dvadm24::f324, dvadm24::client_address, dvadm24::f326})|dvadm24::f324 dvadm24::f326"
    "refused|list_layout<dvadm04::f46>|dvadm04::f46"
    "refused|int field = f::f7|f::f7"
    "passes|fxputn_text(dvadm27::ftp_password, 0, \"\")"
    "passes|std::fill(begin, end, 0)"
    "passes|dvadm27::f368_label + dvadm21::fx1")
set(failures 0)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 expected)
  list(GET parts 1 line)
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/page.cpp "// a console source\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${WORK} -P ${CHECK} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "passes")
    if(NOT status EQUAL 0)
      message("refused a line it should pass: ${line}\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    list(GET parts 2 fields)
    if(status EQUAL 0)
      message("passed a line it should refuse: ${line}")
      math(EXPR failures "${failures} + 1")
    elseif(NOT out MATCHES "page.cpp: names ${fields} by number")
      message("did not name ${fields} in the file it refused:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
