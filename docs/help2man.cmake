# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes the manual page of a tool with help2man, from the tool's --help and
# --version. A tool that does not answer --version yet gets no page (the
# build goes on and says so). Run with cmake -P and
#   -DHELP2MAN=path -DTOOL=path -DNAME=text -DINCLUDE=file -DOUTPUT=page -DSTAMP=file
execute_process(COMMAND ${TOOL} --version
  RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_QUIET)
get_filename_component(page ${OUTPUT} NAME)
if(NOT status EQUAL 0 OR version STREQUAL "")
  message(STATUS "${page}: the tool has no --version yet, page skipped")
  file(REMOVE ${OUTPUT})
else()
  execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME}
                          --include=${INCLUDE} --output=${OUTPUT} ${TOOL}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(STATUS "${page}: help2man failed, page skipped: ${errors}")
    file(REMOVE ${OUTPUT})
  endif()
endif()
file(TOUCH ${STAMP})
