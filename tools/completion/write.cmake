# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes the bash completion of gonioctl as the tool prints it. The file is
# replaced only once the tool has printed all of it, so that a failed run
# leaves no partial script behind. Run with cmake -P and
#   -DTOOL=path -DOUTPUT=file
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${TOOL} --completion bash
  OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "gonioctl --completion bash failed (${status}): ${errors}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
