#!/usr/bin/perl
# Prints the table of src/storage/CaseFolding.cpp: Unicode's simple upper-case mapping as
# ranges { first, last, delta, step } (each code point of the range, every step-th from
# first, maps to itself plus delta), from the Unicode data of the Perl that runs it.
#   perl scripts/upper-case-table.pl > table.txt
use strict;
use warnings;
use Unicode::UCD qw(prop_invmap);

my ($list, $map, $format) = prop_invmap ("Simple_Uppercase_Mapping");
die "unexpected format $format\n" unless $format eq "a";

my @ranges;

for my $i (0 .. $#$list - 1)
{
    next unless $map->[$i];
    my ($first, $last, $delta) = ($list->[$i], $list->[$i + 1] - 1, $map->[$i] - $list->[$i]);

    # Letters that alternate upper and lower case share a range of step 2.
    if (@ranges && $first == $last && $ranges[-1][2] == $delta && $first == $ranges[-1][1] + 2
        && ($ranges[-1][3] == 2 || $ranges[-1][0] == $ranges[-1][1]))
    {
        $ranges[-1][1] = $first;
        $ranges[-1][3] = 2;
        next;
    }

    push @ranges, [ $first, $last, $delta, 1 ];
}

printf "        // Unicode %s: %d ranges.\n", Unicode::UCD::UnicodeVersion(), scalar @ranges;

for my $r (@ranges)
{
    printf "        { 0x%04x, 0x%04x, %d, %d },\n", @$r;
}
