-- The peer of bench/vel/idioms/method.vel: a method called 2 * 10^6 times,
-- through a global at the top level and a local inside a function.
local function counter()
  return {n = 0, bump = function(self, k) self.n = self.n + k end}
end

n = 2000000
c = counter()
local t0 = os.clock()
for _ = 1, n do c:bump(1) end
print(string.format("top %.4f %d", os.clock() - t0, c.n))

local function call(c, n)
  for _ = 1, n do c:bump(1) end
  return c.n
end

t0 = os.clock()
local r = call(counter(), n)
print(string.format("func %.4f %d", os.clock() - t0, r))
