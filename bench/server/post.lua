-- wrk script for KavrixServer: POSTs either nothing (for /CheckRun) or a
-- one-part multipart form named "image", as KavrixClient does, and prints one
-- JSON line with the run's figures (prefixed "KAVRIX_RESULT ") for the driver.
--
-- Script arguments (after "--" on the wrk command line), key=value:
--   body=none|bytes|files   none: empty POST; bytes: a fixed small non-JSON
--                           upload (the scripted engine answers it at once);
--                           files: the images listed in list=
--   list=PATH               file with one image path per line (body=files)
--   close=1                 send "Connection: close": wrk then opens a new
--                           connection for every request, like KavrixClient
--   threads=N               wrk's -t (run_wrk passes it): thread k of N takes
--                           every Nth image from the k-th
--
-- Run it with one connection per wrk thread (-t equal to -c): the latency is
-- taken here, from the moment a request is handed to wrk to the moment its
-- reply is parsed, and a thread with one connection has one request in flight.
-- wrk's own latency figures are not used: with "Connection: close" they come
-- out well above what every request took (their sum exceeds the run's length
-- at one connection), while the per-request times here add up.
--
-- Replies are checked, not just counted: an HTTP status other than 200, or an
-- inference reply whose "status" is not 0 (a full queue answers 1001 with
-- HTTP 200), is counted apart so a run of refusals cannot pass as fast.

local ffi = require("ffi")
ffi.cdef[[
struct kavrix_timespec { long tv_sec; long tv_nsec; };
int clock_gettime(int clock, struct kavrix_timespec* ts);
]]
local clockMonotonic = 1
local ts = ffi.new("struct kavrix_timespec")
local function nowSeconds()
   ffi.C.clock_gettime(clockMonotonic, ts)
   return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) / 1e9
end

local boundary = "----kavrix-bench-boundary-7d1f0a"
local requests = {}
local nextIndex = 0
local step = 1
local inference = false

-- Per-thread counters, collected by done() through thread:get().
okReplies = 0
badHttp = 0
badStatus = 0
timePeriodSum = 0
timePeriodCount = 0
-- Monotonic time of the first request sent and the last reply received:
-- the rate is taken over this window, so the request still in flight when
-- wrk's timer ends does not count against a run of slow requests.
firstSent = 0
lastReceived = 0
sentAt = 0
latencies = {}  -- ms of each successful request of this thread

local threads = {}

local function parseArgs(args)
   local opts = {body = "none", close = "0"}
   for _, a in ipairs(args) do
      local k, v = a:match("^([^=]+)=(.*)$")
      if k then opts[k] = v end
   end
   return opts
end

local function readAll(path)
   local f = assert(io.open(path, "rb"))
   local data = f:read("*a")
   f:close()
   return data
end

local function multipart(content)
   return "--" .. boundary .. "\r\n" ..
      "Content-Disposition: form-data; name=\"image\"; filename=\"image\"\r\n" ..
      "Content-Type: application/octet-stream\r\n\r\n" ..
      content .. "\r\n--" .. boundary .. "--\r\n"
end

-- wrk calls setup for each thread before starting it, but the threads made
-- before are running by then: their Lua states belong to them, and writing
-- into one from here races with its requests (wrk crashed on that). So only
-- the thread being set up is touched, and the count comes in as threads=.
function setup(thread)
   table.insert(threads, thread)
   thread:set("threadNumber", #threads)
end

function init(args)
   local opts = parseArgs(args)
   local headers = {}
   if opts.close == "1" then headers["Connection"] = "close" end
   local bodies = {}
   if opts.body == "none" then
      bodies = {""}
   elseif opts.body == "bytes" then
      bodies = {multipart(string.rep("k", 2048))}
   else
      for path in io.lines(opts.list) do
         if path ~= "" then table.insert(bodies, multipart(readAll(path))) end
      end
   end
   if opts.body ~= "none" then
      inference = true
      headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
   end
   for i, b in ipairs(bodies) do
      requests[i] = wrk.format("POST", wrk.path, headers, b)
   end
   -- Thread k of n takes images k, k + n, k + 2n ...: together the threads
   -- go through the list from its top, so the images done in a run are its
   -- first ones, which the driver prices with the engine-alone times.
   nextIndex = (threadNumber or 1) - 1
   step = tonumber(opts.threads) or 1
end

function request()
   sentAt = nowSeconds()
   if firstSent == 0 then firstSent = sentAt end
   local r = requests[nextIndex % #requests + 1]
   nextIndex = nextIndex + step
   return r
end

function response(status, headers, body)
   lastReceived = nowSeconds()
   if status ~= 200 then
      badHttp = badHttp + 1
      return
   end
   if inference then
      local s = tonumber(body:match('^{"status":(%-?%d+)'))
      if s ~= 0 then
         badStatus = badStatus + 1
         return
      end
      local t = tonumber(body:match('"timePeriod":(%d+)}$'))
      timePeriodSum = timePeriodSum + (t or 0)
      timePeriodCount = timePeriodCount + 1
   end
   okReplies = okReplies + 1
   latencies[okReplies] = (lastReceived - sentAt) * 1000
end

-- Nearest-rank percentile of a sorted list.
local function percentile(sorted, p)
   if #sorted == 0 then return 0 end
   return sorted[math.max(1, math.ceil(#sorted * p / 100))]
end

function done(summary, latency, requests)
   local ok, http, status, tpSum, tpCount = 0, 0, 0, 0, 0
   local first, last = math.huge, 0
   local all = {}
   for _, t in ipairs(threads) do
      for _, v in ipairs(t:get("latencies")) do all[#all + 1] = v end
      local f = t:get("firstSent")
      if f > 0 and f < first then first = f end
      last = math.max(last, t:get("lastReceived"))
      ok = ok + t:get("okReplies")
      http = http + t:get("badHttp")
      status = status + t:get("badStatus")
      tpSum = tpSum + t:get("timePeriodSum")
      tpCount = tpCount + t:get("timePeriodCount")
   end
   local e = summary.errors
   local seconds = last > first and last - first or summary.duration / 1e6
   table.sort(all)
   local sum = 0
   for _, v in ipairs(all) do sum = sum + v end
   io.write(string.format(
      'KAVRIX_RESULT {"requests":%d,"seconds":%.3f,"rps":%.3f,"ok":%d,"bad_http":%d,' ..
      '"bad_status":%d,"socket_errors":%d,"timeouts":%d,"mean_ms":%.3f,"p50_ms":%.3f,' ..
      '"p90_ms":%.3f,"p99_ms":%.3f,"max_ms":%.3f,"wrk_p50_ms":%.3f,"time_period_mean_ms":%s}\n',
      summary.requests, seconds, ok / seconds, ok, http, status,
      e.connect + e.read + e.write, e.timeout,
      #all > 0 and sum / #all or 0, percentile(all, 50), percentile(all, 90),
      percentile(all, 99), all[#all] or 0, latency:percentile(50) / 1000,
      tpCount > 0 and string.format("%.3f", tpSum / tpCount) or "null"))
end
