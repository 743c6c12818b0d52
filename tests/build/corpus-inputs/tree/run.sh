#!/bin/sh
# a shell script
echo "return to sender"
