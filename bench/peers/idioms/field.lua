-- The peer of bench/vel/idioms/field.vel: a table's field incremented
-- 2 * 10^6 times, through a global at the top level and a local inside a
-- function.
n = 2000000
o = {a = 0}
local t0 = os.clock()
for _ = 1, n do o.a = o.a + 1 end
print(string.format("top %.4f %d", os.clock() - t0, o.a))

local function bump(o, n)
  for _ = 1, n do o.a = o.a + 1 end
  return o.a
end

t0 = os.clock()
local r = bump({a = 0}, n)
print(string.format("func %.4f %d", os.clock() - t0, r))
