# Formats a manual page as plain text with CR LF line ends (cmake -DGROFF=... -DPAGE=x.1
# -DTEXT=x.txt -P this file), for the Windows zip: Windows has no man.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${TEXT})
  message(FATAL_ERROR "groff could not format ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
