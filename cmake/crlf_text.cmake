# Copies a text file with CR LF line ends, for the Windows zip:
# cmake -DSOURCE=text -DTEXT=text.txt -P crlf_text.cmake
file(READ "${SOURCE}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TEXT}" "${text}")
