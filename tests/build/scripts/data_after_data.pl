# Reads the lines after __DATA__.
print while <DATA>;
__DATA__
first line
second line
