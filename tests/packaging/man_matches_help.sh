#!/usr/bin/env bash
# The man page of orvik-batch shows its --help text in the same words: the usage line, the
# one-line description, every option with its explanation and every exit status. The other way
# round, every option and exit status that the page lists is one that --help gives.
# Usage: man_matches_help.sh PAGE --program EXECUTABLE   (reads EXECUTABLE --help)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
require_tools man perl
page=$1
[ "$2" = --program ] || { echo "usage: $0 PAGE --program EXECUTABLE" >&2; exit 2; }
help=$("$3" --help) || fail "$3 --help exited with status $?"
if [ -z "$help" ]; then
  fail "the help text is empty"
  finish
fi
rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page")

HELP=$help RENDERED=$rendered perl -CSDA -e '
  use strict; use warnings;
  my ($help, $man) = ($ENV{HELP}, $ENV{RENDERED});
  utf8::decode($help); utf8::decode($man);
  my $bad = 0;
  sub flat { my $t = shift; $t =~ s/\s+/ /g; $t =~ s/^ | $//g; return $t; }

  # The rendered page as one line: words broken at a line end are joined again, groff hyphens
  # and minus signs become "-".
  my $text = $man;
  $text =~ s/\x{2010}\n\s*//g;
  $text =~ tr/\x{2010}\x{2212}/--/;
  $text = flat($text);

  # The help text as its entries: an entry starts at an option or a status number and takes in
  # the lines indented under it.
  my @lines = split /\n/, $help;
  my @want = (flat($lines[0] =~ s/^Usage:\s*//r), flat($lines[1]));
  my (%help_options, %help_statuses, $section);
  for my $line (@lines[2 .. $#lines]) {
    if ($line =~ /^(\S.*):$/) { $section = $1; next; }
    next if $line =~ /^\s*$/ or !defined $section;
    my $starts = $section eq "Options" ? $line =~ /^\s{1,8}-/ : $line =~ /^\s{1,4}\d+\s/;
    if ($starts) { push @want, $line; } else { $want[-1] .= " $line"; }
    if ($section eq "Options" && $starts) {
      my ($tag) = $line =~ /^\s*(\S.*?)(?:\s{2,}|$)/;
      $help_options{flat($tag)} = 1;
    }
    $help_statuses{$1} = 1 if $section eq "Exit status" && $line =~ /^\s*(\d+)\s/;
  }
  die "no options or exit statuses found in the help text\n" unless %help_options && %help_statuses;

  for my $entry (map { flat($_) } @want) {
    next if index($text, $entry) >= 0;
    print STDERR "FAIL: the page lacks this help text, word for word: $entry\n";
    $bad = 1;
  }

  # Option tags and status numbers that the page lists under OPTIONS and EXIT STATUS.
  my ($in);
  for my $line (split /\n/, $man) {
    if ($line =~ /^(\S.*)$/) { $in = $1; next; }
    next unless defined $in;
    if ($in eq "OPTIONS" && $line =~ /^ {7}(-\S.*?)\s*$/) {
      my $tag = flat($1 =~ tr/\x{2010}\x{2212}/--/r);
      next if $help_options{$tag};
      print STDERR "FAIL: the page lists an option that --help does not give: $tag\n";
      $bad = 1;
    }
    if ($in eq "EXIT STATUS" && $line =~ /^ {7}(\d+)\s/ && !$help_statuses{$1}) {
      print STDERR "FAIL: the page lists an exit status that --help does not give: $1\n";
      $bad = 1;
    }
  }
  exit $bad;
' || fail "$page does not show the help text of orvik-batch"
finish
