#!/usr/bin/perl
# Whether this computer shares folders over SMB at the address given: ends with 0 when no SMB
# server answers there (ports 445 and 139), with 1 when one does.
use strict;
use warnings;
use IO::Socket::INET;

my $address = shift;
exit 0 unless defined $address && length $address;
my $v6 = $address =~ /:/;
for my $port (445, 139) {
    my $socket;
    if ($v6) {
        eval {
            require IO::Socket::IP;
            $socket = IO::Socket::IP->new(PeerHost => $address, PeerPort => $port, Proto => 'tcp', Timeout => 1);
        };
    } else {
        $socket = IO::Socket::INET->new(PeerAddr => $address, PeerPort => $port, Proto => 'tcp', Timeout => 1);
    }
    if ($socket) {
        close $socket;
        exit 1;
    }
}
exit 0;
