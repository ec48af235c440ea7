-- The peer of bench/vel/idioms/mapcount.vel: 10^6 string keys of 1000
-- counted in a table, through globals at the top level and locals inside a
-- function.
local keys = {}
for i = 0, 999 do keys[i + 1] = "k" .. i end
items = {}
local x = 12345
for i = 1, 1000000 do
  x = x * 48271 % 2147483647
  items[i] = keys[x % 1000 + 1]
end

local function size(m) local n = 0 for _ in pairs(m) do n = n + 1 end return n end

local t0 = os.clock()
m = {}
for _, w in ipairs(items) do m[w] = (m[w] or 0) + 1 end
print(string.format("top %.4f %d %d", os.clock() - t0, size(m), m["k7"]))

local function count(items)
  local m = {}
  for _, w in ipairs(items) do m[w] = (m[w] or 0) + 1 end
  return m
end

t0 = os.clock()
local r = count(items)
print(string.format("func %.4f %d %d", os.clock() - t0, size(r), r["k7"]))
