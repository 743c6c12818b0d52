#!/usr/bin/perl
# Log::Log4perl loads the appender and layout classes its configuration names.
use strict;
use warnings;
use Log::Log4perl;

Log::Log4perl->init(\<<'CONF');
log4perl.rootLogger = DEBUG, Screen
log4perl.appender.Screen = Log::Log4perl::Appender::Screen
log4perl.appender.Screen.stderr = 0
log4perl.appender.Screen.layout = Log::Log4perl::Layout::PatternLayout
log4perl.appender.Screen.layout.ConversionPattern = [%p] %c %m%n
CONF
my $log = Log::Log4perl->get_logger('corpus.main');
$log->info('started');
$log->debug('two and two make ', 2 + 2);
