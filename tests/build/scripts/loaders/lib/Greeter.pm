package Greeter;
use Module::Pluggable search_path => ['Greeter::Plugin'], require => 1;
1;
