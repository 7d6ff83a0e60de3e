# The soak's plot. Called with dir='<output folder>' title='<text>'
# large=<number of large uploads>; writes dir/soak.png from
#   soak.tsv:    seconds since start, server RSS MB, requests/s over the period before
#   uploads.tsv: seconds since start, MB sent, kind, outcome (uploads of 8 MB or more)
# Top: the server's resident size, with each large upload as a bar of its size
# (MB on the same axis) at the moment it began. Bottom: requests finished per second.
set terminal pngcairo size 1000,700 font ",10"
set output dir."/soak.png"
set datafile separator "\t"
set grid
set key top left
set xlabel "seconds"
set xrange [0:*]
set multiplot layout 2,1 title title
set ylabel "MB"
set yrange [0:*]
if (large > 0) {
    plot dir."/soak.tsv" using 1:2 with linespoints lw 2 pt 7 ps 0.6 title "server RSS", \
         dir."/uploads.tsv" using 1:2 with impulses lw 2 lc rgb "#e07000" title "large upload (its size)"
} else {
    plot dir."/soak.tsv" using 1:2 with linespoints lw 2 pt 7 ps 0.6 title "server RSS"
}
set ylabel "requests/s"
plot dir."/soak.tsv" using 1:3 every ::1 with fsteps lc rgb "#404040" title "requests finished per second"
unset multiplot
