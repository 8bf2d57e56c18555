# Which tests of a ctest run with --repeat until-pass:N needed more than one
# try, and how their earlier tries ended:
#
#   awk -v label=WHAT -f scripts/ctest-retries.awk NAMES OUTPUT
#
# NAMES is what `ctest -N` prints for the build (it gives each test number's
# name), OUTPUT what the run printed: ctest writes a result line for every
# try ("Test #12: name ....***Failed  0.31 sec"), the last one of a test
# that passed in the end ending in "Passed"; a skipped test has one line
# ending in "Skipped", and is no failure (nor is a skip that follows a
# failed try: the report says so). The report's first line starts
# with WHAT (default "retries").
FNR == NR {
    if (match($0, /Test +#[0-9]+: /)) {
        n = substr($0, RSTART, RLENGTH)
        gsub(/[^0-9]/, "", n)
        name[n] = substr($0, RSTART + RLENGTH)
    }
    next
}
match($0, /Test +#[0-9]+: /) {
    n = substr($0, RSTART, RLENGTH)
    gsub(/[^0-9]/, "", n)
    if ($0 ~ / Passed +[0-9.]+ sec$/) {
        passed[n] = 1
        next
    }
    # A skipped or disabled test ran as it should: ctest does not try it
    # again, and it is no failed try. A skip after a failed try (wine
    # crashing a process as it ends) ends the test's tries too.
    if ($0 ~ /\*\*\*Skipped +[0-9.]+ sec$/ || $0 ~ /\*\*\*Not Run \(Disabled\)/) {
        skipped[n] = 1
        next
    }
    how = substr($0, RSTART + RLENGTH)
    sub(/^.* \.+ */, "", how)
    sub(/ +[0-9.]+ sec$/, "", how)
    gsub(/\*\*\*/, " ", how)
    sub(/^ +/, "", how)
    failures[n]++
    if (n + 0 > last) last = n + 0
    if (!(n in ends)) ends[n] = how
    else if (index(", " ends[n] ", ", ", " how ", ") == 0) ends[n] = ends[n] ", " how
}
END {
    if (label == "") label = "retries"
    count = 0
    for (i = 1; i <= last; i++) {
        n = i ""
        if (!(n in failures)) continue
        test = (n in name) ? name[n] : ("test #" n)
        tries = failures[n] == 1 ? "1 failed try" : failures[n] " failed tries"
        if (n in passed) {
            lines[++count] = "  " test ": passed after " tries " (" ends[n] ")"
        } else if (n in skipped) {
            lines[++count] = "  " test ": skipped after " tries " (" ends[n] ")"
        } else {
            lines[++count] = "  " test ": failed every try (" ends[n] ")"
        }
    }
    if (count == 0) {
        print label ": none (every test passed on its first try)"
        exit 0
    }
    print label ": " count (count == 1 ? " test" : " tests") " failed a try:"
    for (i = 1; i <= count; i++) print lines[i]
}
