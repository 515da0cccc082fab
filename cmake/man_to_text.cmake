# Formats a manual page as plain text with CR LF line ends (cmake -DGROFF=... -DPAGE=x.1
# -DTEXT=x.txt -P this file), for the Windows zip: Windows has no man. The examples are written
# for the Command Prompt (cmd.exe): each POSIX shell command of a page is given here with the
# command that does the same there, and a word that starts with # is quoted as both the Command
# Prompt and PowerShell take it ("#2"; the Command Prompt passes single quotes on).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${TEXT})
  message(FATAL_ERROR "groff could not format ${PAGE}")
endif()

# Pairs of a formatted example command and its Command Prompt form ("" leaves the line out: a
# program that Windows does not have). The Command Prompt has no sed to point a manifest entry at
# a new file: the new VGA ROM is copied over the unpacked one instead, and the build, which then
# keeps the member's stored name, says so.
set(example_forms
  [[printf 'logo.out\n' | quilx sample.bin /logo extract]] [[echo logo.out| quilx sample.bin /logo extract]]
  [[printf 'cpucode.bin\n' | quilx bios.bin /cpucode extract]] [[echo cpucode.bin| quilx bios.bin /cpucode extract]]
  [[cat cpucode.bin microcode.bin > cpucode-new.bin]] [[copy /b cpucode.bin+microcode.bin cpucode-new.bin]]
  [[_last=sample quilx /err /oem0 code.bin || echo failed]] [[set _last=sample&& quilx /err /oem0 code.bin || echo failed]]
  [[cp new-vga.rom work/]] [[copy new-vga.rom work\vga1-vga.rom.bin]]
  [[sed -i 's/vga1-vga.rom.bin/new-vga.rom/' work/manifest.json]] ""
  [[quilx-member unpack vga.lzh vga.out && cmp vga.rom vga.out]] [[quilx-member unpack vga.lzh vga.out && fc.exe /b vga.rom vga.out]]
  [[lhasa -v vga.lzh]] "")
set(example_indent "\n              ")
list(LENGTH example_forms count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR windows_index "${index} + 1")
  list(GET example_forms ${index} posix_form)
  list(GET example_forms ${windows_index} windows_form)
  if(windows_form STREQUAL "")
    string(REPLACE "${example_indent}${posix_form}\n" "\n" text "${text}")
  else()
    string(REPLACE "${example_indent}${posix_form}\n" "${example_indent}${windows_form}\n" text "${text}")
  endif()
endforeach()
string(REGEX REPLACE "'(#[0-9]+)'" "\"\\1\"" text "${text}")

string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
