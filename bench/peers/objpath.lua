-- A field incremented 10^7 times (bench/vel/objpath.vel does the same
-- through object paths).
local o = {a = 0}
for _ = 1, 10000000 do o.a = o.a + 1 end
print(o.a)
