-- signals: 10^6 errors raised and caught, as bench/vel/signals.vel's try
-- part (a division by zero): Lua's integer division by zero raises, and
-- pcall catches it.
local n = 0
local zero = 0
local function divide() return 1 // zero end
for _ = 1, 1000000 do
  if not pcall(divide) then n = n + 1 end
end
print(n)
