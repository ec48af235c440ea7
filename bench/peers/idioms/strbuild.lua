-- The peer of bench/vel/idioms/strbuild.vel: the text of 1 to 10^6
-- separated by spaces, parts concatenated through globals at the top level
-- and locals inside a function.
n = 1000000
local t0 = os.clock()
parts = {}
for i = 1, n do
  parts[#parts + 1] = tostring(i)
  parts[#parts + 1] = " "
end
s = table.concat(parts)
print(string.format("top %.4f %d", os.clock() - t0, #s))

local function build(n)
  local parts = {}
  for i = 1, n do
    parts[#parts + 1] = tostring(i)
    parts[#parts + 1] = " "
  end
  return table.concat(parts)
end

t0 = os.clock()
local r = build(n)
print(string.format("func %.4f %d", os.clock() - t0, #r))
