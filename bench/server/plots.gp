# Plots for scripts/bench.sh. Called with data='<folder of .tsv files>' and
# out='<folder for the PNGs>'.
#   <Route>-<close|keepalive>.tsv: concurrency, req/s, p50, p90, p99 (ms)
#   e2e.tsv: label, client mean ms, server timePeriod mean ms, engine-alone
#            mean ms, end-to-end img/s, engine-alone img/s
set terminal pngcairo size 1200,500 font ",10"
set datafile separator "\t"
set key top left
set grid

series(r, c) = sprintf("%s/%s-%s.tsv", data, r, c)

set output out."/overhead_latency.png"
set key bottom right
set multiplot layout 1,2 title "Server overhead: latency by concurrency (scripted engine, zero cost)"
set logscale y
set xlabel "concurrent connections"
set ylabel "ms"
set xtics (1, 8, 32)
set logscale x 2
set xrange [0.8:40]
set title "p50"
plot series("CheckRun", "close") using 1:3 with linespoints title "/CheckRun, new connection", \
     series("ImageInference", "close") using 1:3 with linespoints title "/ImageInference, new connection", \
     series("CheckRun", "keepalive") using 1:3 with linespoints dt 2 title "/CheckRun, keep-alive", \
     series("ImageInference", "keepalive") using 1:3 with linespoints dt 2 title "/ImageInference, keep-alive"
set title "p99"
plot series("CheckRun", "close") using 1:5 with linespoints title "/CheckRun, new connection", \
     series("ImageInference", "close") using 1:5 with linespoints title "/ImageInference, new connection", \
     series("CheckRun", "keepalive") using 1:5 with linespoints dt 2 title "/CheckRun, keep-alive", \
     series("ImageInference", "keepalive") using 1:5 with linespoints dt 2 title "/ImageInference, keep-alive"
unset multiplot

set output out."/overhead_throughput.png"
set key top left
set terminal pngcairo size 700,500 font ",10"
set title "Server overhead: requests/s by concurrency"
set ylabel "requests/s"
unset logscale y
set yrange [0:*]
plot series("CheckRun", "close") using 1:2 with linespoints title "/CheckRun, new connection", \
     series("ImageInference", "close") using 1:2 with linespoints title "/ImageInference, new connection", \
     series("CheckRun", "keepalive") using 1:2 with linespoints dt 2 title "/CheckRun, keep-alive", \
     series("ImageInference", "keepalive") using 1:2 with linespoints dt 2 title "/ImageInference, keep-alive"

unset logscale x
set autoscale x
unset xlabel
set xtics autofreq
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set xtics rotate by -30

set output out."/e2e.png"
set terminal pngcairo size 1200,500 font ",10"
set multiplot layout 1,2 title "End to end with the real engine, per region and concurrency"
set title "time per image"
set ylabel "ms"
plot data."/e2e.tsv" using 2:xtic(1) title "client latency (mean)", \
     "" using 3 title "server timePeriod (mean)", \
     "" using 4 title "engine alone (mean)"
set title "throughput"
set ylabel "images/s"
plot data."/e2e.tsv" using 5:xtic(1) title "through the server", \
     "" using 6 title "engine alone"
unset multiplot
