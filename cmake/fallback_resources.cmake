# Turns the app-defaults file into the program's fallback resources: a C++
# table of its resource lines, used by the X Toolkit when no app-defaults
# file of class Quorvin is found. Run as
#   cmake -DIN=resources/Quorvin -DOUT=fallback_resources.cc -P fallback_resources.cmake
file(READ "${IN}" text)
# Lines continued with a backslash are one resource.
string(REPLACE "\\\n" "" text "${text}")
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(body "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "" OR stripped MATCHES "^!" OR stripped MATCHES "^#")
    continue()
  endif()
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(APPEND body "    \"${line}\",\n")
endforeach()
file(WRITE "${OUT}.tmp"
"// Made from resources/Quorvin at build time: edit that file, not this.\n"
"#include \"shell/fallback.h\"\n\n"
"const char *quorvin_fallback_resources[] = {\n${body}    nullptr,\n};\n")
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)  # rewritten only when it changed
file(REMOVE "${OUT}.tmp")
