# Plot for scripts/bench_scaleout.sh. Called with data='<folder of .tsv
# files>', out='<folder for the PNG>' and engine='real' or 'scripted'.
#   images.tsv:   setup, images per second
#   checkrun.tsv: connection and setup, /CheckRun p50 in ms
set terminal pngcairo size 1200,450 font ",10"
set datafile separator "\t"
set output out."/scaleout.png"
set style data histograms
set style fill solid 0.6 border -1
set boxwidth 0.6
set grid ytics
set yrange [0:*]
unset key
set xtics font ",9"
set multiplot layout 1,2 title sprintf("Scale-out behind HAProxy (%s engine)", engine)
set title "images per second, end to end"
set ylabel "img/s"
plot data."/images.tsv" using 2:xtic(1), '' using 0:2:(sprintf("%.2f", $2)) with labels offset 0,0.7
set title "/CheckRun p50, one connection"
set ylabel "ms"
plot data."/checkrun.tsv" using 2:xtic(1), '' using 0:2:(sprintf("%.3f", $2)) with labels offset 0,0.7
unset multiplot
