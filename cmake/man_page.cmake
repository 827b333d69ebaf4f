# Writes the tool's manual page from its own --help and each command's, so that the page says
# what the tool of the same build says. Run with cmake -P:
#   -D TOOL=path/to/ondrelmoor-dat -D VERSION=x.y.z -D OUTPUT=ondrelmoor-dat.1 [-D GZIP=path/to/gzip]
# With GZIP, OUTPUT.gz is written instead (as Debian ships manual pages), without a time stamp.

function(tool_help out_var)
  execute_process(COMMAND "${TOOL}" ${ARGN} --help RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed (${result}): ${error}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff that keeps its lines as they are: backslashes and hyphens escaped (groff would
# print a typographic hyphen where the user must type a minus), and a line starting with a dot or
# a quote kept from being read as a request.
function(as_roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

tool_help(overview)
# The first line is what the tool is; the commands are listed under Subcommands, one a line; the
# last paragraph is a footer that every command's help repeats, which the page says once.
string(REGEX MATCH "^[^\n]*" summary "${overview}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
string(REGEX MATCH "\n\n[^\n]([^\n]|\n[^\n])*\n*$" footer "${overview}")
string(STRIP "${footer}" footer)
string(REGEX MATCH "(SUBCOMMANDS|Subcommands):\n(( +[a-z][a-z0-9-]*[^\n]*\n)+)" listing "${overview}")
# A command's line starts with its name, a little indented; a description that wraps goes on
# far to the right.
string(REPLACE ";" "," listing "${CMAKE_MATCH_2}")
string(REPLACE "\n" ";" listing "${listing}")
set(commands "")
foreach(line IN LISTS listing)
  if(line MATCHES "^  ? ? ?([a-z][a-z0-9-]*)")
    list(APPEND commands ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no Subcommands section in ${TOOL} --help:\n${overview}")
endif()

as_roff(body "${overview}")
set(page ".TH ONDRELMOOR\\-DAT 1 \"\" \"ondrelmoor\\-dat ${VERSION}\" \"User Commands\"
.SH NAME
ondrelmoor\\-dat \\- ${summary}
.SH SYNOPSIS
.B ondrelmoor\\-dat
.I COMMAND
[\\fIOPTIONS\\fR] \\fIARCHIVE\\fR ...
.br
.B ondrelmoor\\-dat
.I COMMAND
.B \\-\\-help
.br
.B ondrelmoor\\-dat \\-\\-version
.SH DESCRIPTION
${body}.SH COMMANDS
")
foreach(command IN LISTS commands)
  tool_help(help ${command})
  string(STRIP "${help}" help)
  if(footer)
    string(LENGTH "${help}" help_length)
    string(LENGTH "${footer}" footer_length)
    math(EXPR kept "${help_length} - ${footer_length}")
    if(kept GREATER_EQUAL 0)
      string(SUBSTRING "${help}" ${kept} -1 ending)
      if(ending STREQUAL footer)
        string(SUBSTRING "${help}" 0 ${kept} help)
        string(STRIP "${help}" help)
      endif()
    endif()
  endif()
  as_roff(body "${help}")
  string(APPEND page ".SS ${command}\n${body}")
endforeach()

if(GZIP)
  file(WRITE "${OUTPUT}" "${page}")
  execute_process(COMMAND "${GZIP}" -9 -n -f "${OUTPUT}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${GZIP} ${OUTPUT} failed (${result})")
  endif()
else()
  file(WRITE "${OUTPUT}" "${page}")
endif()
