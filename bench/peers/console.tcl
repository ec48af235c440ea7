# Tk's text widget taking 10^5 lines, with the display brought up to date
# every 1,000 lines (run under wish in a virtual display).
text .t -width 80 -height 30
pack .t
update
set t0 [clock microseconds]
for {set i 1} {$i <= 100000} {incr i} {
    .t insert end "$i\n"
    if {$i % 1000 == 0} {update}
}
update
puts "prints [expr {([clock microseconds] - $t0) / 1e6}]"
exit
