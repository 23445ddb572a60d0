# sed -E -f quote_headings.sed: help2man puts a help heading such as
# 'lacks (default "?"):' into a quoted .SH or .SS argument as it stands, and
# roff ends the argument at its first inner quote. Each inner quote becomes
# \(dq, roff's name for the character.
:inner
s/^(\.S[SH] ".*)"(.*")$/\1\\(dq\2/
t inner
