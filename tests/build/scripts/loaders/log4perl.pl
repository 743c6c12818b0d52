# Log::Log4perl with an appender and a layout named in its configuration.
use Log::Log4perl;
Log::Log4perl->init(\<<'CONF');
log4perl.rootLogger = INFO, Out
log4perl.appender.Out = Log::Log4perl::Appender::Screen
log4perl.appender.Out.stderr = 0
log4perl.appender.Out.layout = Log::Log4perl::Layout::PatternLayout
log4perl.appender.Out.layout.ConversionPattern = [%p] %m%n
CONF
Log::Log4perl->get_logger('x')->info('logged');
