-- The peer of bench/vel/idioms/wordsplit.vel: a text of 300000 words cut
-- at its spaces, through globals at the top level and locals inside a
-- function.
local names = {"alpha", "be", "gamma", "delta", "epsilon", "z", "omicron", "pi"}
local x = 12345
local picked = {}
for i = 1, 300000 do
  x = x * 48271 % 2147483647
  picked[i] = names[x % 8 + 1]
end
text = table.concat(picked, " ")

local t0 = os.clock()
words = {}
for w in string.gmatch(text, "[^ ]+") do words[#words + 1] = w end
print(string.format("top %.4f %d %s", os.clock() - t0, #words, words[#words]))

local function cut(text)
  local words = {}
  for w in string.gmatch(text, "[^ ]+") do words[#words + 1] = w end
  return words
end

t0 = os.clock()
local r = cut(text)
print(string.format("func %.4f %d %s", os.clock() - t0, #r, r[#r]))
