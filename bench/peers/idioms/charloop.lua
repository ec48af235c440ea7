-- The peer of bench/vel/idioms/charloop.vel: the character loop of
-- textscan over 2 MB, with globals at the top level and with locals inside
-- a function.
local WORDS = {"alpha", "beta", "gamma", "delta", "block", "word", "path", "series",
               "parse", "rule", "vel", "script", "Value", "String", "Map", "Index"}
local SEPS = {" ", " ", " ", ", ", ". ", "; ", "!\n", "?\n"}
local PUNCT = {}
for c in (".,;:!?()-'\""):gmatch(".") do PUNCT[c:byte()] = true end

local function chunk()
  local x = 12345
  local parts = {}
  for _ = 1, 10000 do
    x = x * 48271 % 2147483647
    local kind = x % 10
    local q = x // 10
    if kind < 7 then parts[#parts + 1] = WORDS[q % 16 + 1]
    elseif kind < 9 then parts[#parts + 1] = tostring(q % 100000)
    else parts[#parts + 1] = "(" .. WORDS[q % 16 + 1] .. ")" end
    x = x * 48271 % 2147483647
    parts[#parts + 1] = SEPS[x % 8 + 1]
  end
  return table.concat(parts)
end

text = string.rep(chunk(), 32)

local t0 = os.clock()
words, digits, punct = 0, 0, 0
inword = false
for i = 1, #text do
  c = text:byte(i)
  if (c >= 97 and c <= 122) or (c >= 65 and c <= 90) then
    if not inword then words = words + 1; inword = true end
  else
    inword = false
    if c >= 48 and c <= 57 then digits = digits + 1
    elseif PUNCT[c] then punct = punct + 1 end
  end
end
print(string.format("top %.4f %d %d %d", os.clock() - t0, words, digits, punct))

local function count(text)
  local words, digits, punct = 0, 0, 0
  local inword = false
  for i = 1, #text do
    local c = text:byte(i)
    if (c >= 97 and c <= 122) or (c >= 65 and c <= 90) then
      if not inword then words = words + 1; inword = true end
    else
      inword = false
      if c >= 48 and c <= 57 then digits = digits + 1
      elseif PUNCT[c] then punct = punct + 1 end
    end
  end
  return words, digits, punct
end

t0 = os.clock()
local w, d, p = count(text)
print(string.format("func %.4f %d %d %d", os.clock() - t0, w, d, p))
