-- The peer of bench/vel/idioms/fib.vel: fib(27) four times.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local t0 = os.clock()
local total = 0
for _ = 1, 4 do total = total + fib(27) end
print(string.format("func %.4f %d", os.clock() - t0, total))
