# SPDX-License-Identifier: MIT
# Run by CPack after it wrote the .deb (CPACK_POST_BUILD_SCRIPTS). CPack
# gives the archive's three members the modes of the files it made them
# from, so they follow the umask of whoever packages: 0644 under umask 022,
# 0664 under 002. Setting each member's mode to 0644 makes the bytes the
# same for every packager. Perl is part of every Debian system.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(
    COMMAND perl -e [[
      my ($path) = @ARGV;
      open(my $deb, '+<:raw', $path) or die "$path: $!\n";
      my ($magic, $header);
      read($deb, $magic, 8) == 8 && $magic eq "!<arch>\n"
          or die "$path: not an ar archive\n";
      # Each member: a 60-byte header, its mode in octal at offset 40, its
      # size in decimal at offset 48, then its data padded to an even size.
      my $at = 8;
      while (seek($deb, $at, 0) && read($deb, $header, 60) == 60) {
          my $size = substr($header, 48, 10) + 0;
          seek($deb, $at + 40, 0) or die "$path: $!\n";
          print $deb sprintf('%-8s', '100644');
          $at += 60 + $size + $size % 2;
      }
      close($deb) or die "$path: $!\n";
    ]] "${package}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not set the member modes of ${package}")
  endif()
endforeach()
