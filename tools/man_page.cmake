# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes gonioctl(1) as the tool prints it (gonioctl --man-page). The page is
# replaced only once the tool has printed all of it. Run with cmake -P and
#   -DTOOL=path -DOUTPUT=page
execute_process(COMMAND ${TOOL} --man-page
  OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "gonioctl --man-page failed (${status}): ${errors}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
