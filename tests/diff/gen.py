#!/usr/bin/env python3
"""Writes a Vel program of generated cases for the differential test.

Usage: gen.py SEED CASES > program.vel

Each case is a block of code evaluated three times, so that the later runs
go through the compiled form (the default mode compiles on the second
evaluation); before the third run the case may rebind a word its code uses
(another arity, an operator turned function or value, a value turned
function, a control native turned function) or edit the code block itself.
Half the cases run their code as the body of a function, where return and
exit have a target. Every run prints its value or its error (id, near,
where), so the walker alone and the compiled path must print the same text.
A stack overflow prints its id alone: where the stacks run out depends on
the cells each path takes for a frame (the compiled path leaves out frames
that no one sees), not on what the code means.

Seed 1 also writes the hand-made cases of FIXED first: the inputs that have
broken compiled evaluators before (a block edited while it runs, a word
rebound inside its own expression, deep recursion, errors in callbacks).

Every program ends: loops count with words of their own or are guarded by a
break, recursion is bounded by its argument, a body that grows while it runs
grows only while a counter stays small, and the words loops depend on
(+ < > >= = and break) are never rebound.
"""
import random
import sys

INT_EDGES = ["0", "1", "-1", "2", "3", "7", "-5", "100", "2147483647", "-2147483648", "65536", "46341"]
FLOATS = ["0.5", "1.5", "-2.25", "1e3", "0.1", "-0.0", "1e308", "3.0"]
CHARS = ['#"a"', '#"Z"', '#"0"', '#" "', '#"^@"', '#"~"', '#"^(FF)"', '#"^(10FFFF)"']
ARITH = ["+", "-", "*", "+", "-", "*", "/", "//", "%", "plus", "minus", "and", "or", "xor", "**"]
COMPARE = ["<", ">", "=", "<>", "<=", ">=", "=="]
VARS = ["a", "b", "c"]

PRELUDE = r"""Vel [
	Title: "generated differential cases"
]

show: func [run r [any-type!]] [
	case [
		not error? :r [print [run mold/all :r]]
		r/id = 'stack-overflow [print [run "error" r/id]]
		true [print [run "error" r/id mold r/near r/where]]
	]
]
; Control natives and operators a case may rebind, put back after each run
; so that the harness and the next case see the library's own.
lib-words: [if either unless any all case switch loop repeat foreach until while * // % attempt not select put multiply in get
	length? skip at index? head tail? same? clear poke insert append copy]
lib-values: reduce [:if :either :unless :any :all :case :switch :loop :repeat :foreach :until :while :* :// :% :attempt :not :select :put :multiply :in :get
	:length? :skip :at :index? :head :tail? :same? :clear :poke :insert :append :copy]
restore: does [set lib-words lib-values]
"""

# Words every case starts from, so that no case depends on another.
RESET = r"""a: 3 b: -5 c: 7 out: copy [] k: 0 r0: 0 w0: w1: w2: w3: w4: w5: 0
plus: make op! :add
minus: make op! :subtract
f1: func [x] [x * 2 + 1]
f2: func [x y] [either x > y [x - y] [y - x]]
f3: func [x /opt y] [either opt [x + y] [x]]
f4: func [x /twice /add-to y] [if twice [x: x * 2] if add-to [x: x + y] x]
fl: func [x /local t u] [t: x * 2 u: t + 1 u]
fn: function [x] [t: x + 1 repeat i 2 [t: t + i] t]
hs: has [t] [t: k + 5 t]
lf: func [x /local t] [r0: r0 + x]
fw: func [x] [w5: x * 2 w5 + 1]
fk: func [c /local n] [n: c + 1 any [all [n >= 2 n <= 9] n = 0]]
fv: func [x /local t u] [t: x + 1 u: f1 t t: t * u t - 1]
fc: func [c /local n] [n: to integer! c any [all [n >= 97 n <= 122] n = 32]]
fs: func [c] [w4: c w4 = #" "]
fq: func [x /local t] [t: x + 1 any [all [t < 40 t] 0]]
fm: func [x y /local r] [r: x % y if r < 0 [r: r + y] x: absolute x r + x]
fa: func [x [integer!] y [integer! float!]] [x * 10 + y]
mp: make map! [k 1 "s" 2] ks: ["s" k "S" 3]
ds: does [k: k + 1]
r1: func [n] [either n < 1 [0] [n + r1 (min n 30) - 1]]
fib: func [n] [either n < 2 [n] [n: min n 16 (fib n - 1) + fib n - 2]]
fr: func [n] [if n < 2 [return n] n: min n 14 (fr n - 1) + fr n - 2]
fu: func [n /local t] [t: n - 1 unless n >= 2 [return n * k] (fu min t 14) + fu t - 1]
fnt: func [n] [either not n >= 2 [n] [n: min n 16 (fnt n - 1) + fnt n - 2]]
fad: func [n] [either n < 2 [n] [n: min n 14 add fad n - 1 multiply 1 fad n - 2]]
fap: func [n] [either n < 1 [copy []] [append fap n - 1 n]]
fcs: func [n] [case [n < 2 [n] n > 40 [n / 0] true [n: min n 14 (fcs n - 1) + fcs n - 2]]]
fsw: func [n] [switch n [0 [0] 1 [return k] 99 [exit]] n: min n 14 (fsw n - 1) + fsw n - 2]
fca: func [n] [case [n <= 0 [0] true [1 + fca (min n 60) - 1]]]
frk: func [n] [if n < 2 [return 1] n: min n 14 (frk n - 1) + frk n - 2]
fcw: func [n] [case [n < 2 [k] true [n: min n 14 (fcw n - 1) + fcw n - 2]]]
fo: func [n /local s g] [s: 0 g: func [m /local t] [t: 0 loop m [t: t + n + s + n] t] loop 3 [s: s + g 2] s]
ev?: func [n] [either n <= 0 [true] [od? (min n 40) - 1]]
od?: func [n] [either n <= 0 [false] [ev? n - 1]]
rl: func [n /local t] [t: n * 10 if n > 0 [rl (min n 20) - 1] t]
ret: func [x] [if x > 3 [return x * 10] x]
rn: func [n] [loop 3 [foreach x [1 2 3] [if x = n [return x * 100]]] 0]
rx: func [blk] [do blk 7]
rc: func [n] [catch [if n > 1 [exit] throw n] 5]
rt: func [n] [try [if n > 1 [return n]] -1]
ra: func [n] [attempt [if n > 2 [return n * 2] 1 / n]]
ex: func [n] [while [true] [if n > 0 [exit] return 1]]
brk: func [] [break]
cnt: func [] [continue]
thr: func [x] [throw x]
thn: func [x] [throw/name x 'tag]
err: func [x] [x / 0]
self-set: func [] [self-set: 1 2]
o: make object! [x: 1 m: func [y] [x: x + y]]
edit: func [] [append body-of :edit 1 0]
flip: func [x] [r0: x + 10 poke body-of :flip 3 either '+ = pick body-of :flip 3 ['-] ['+] r0]
grow: func [] [if k < 40 [append body-of :grow [k: k + 1]] k]
cmpf: func [p q] [if p = 13 [p / 0] p < q]
pc: charset ".,;!^/"
wa: 'click wb: 'Click wc: quote click: pa: 10x20 oa: o ob: make object! [x: 1 m: none]
oc: make object! [x: 1 on-change*: func [word old new] [append out word]]
marks: ".,;!^/"
ft: func [x [integer! float!] return: [number!]] [either x > 0 [x * 2] [x]]
fg: func [x [any-type!] /local t] [set/any 't :x :t]
pp: 3x4 dd0: 1-Oct-2020 ee: make event! [type: 'down]
on: make object! [in: make object! [v: 1 p: 2x3] bk: copy [1 2x2 [3 4]]]
bk: copy [1 2x2 [3 4] 10:20 1-Oct-2020]
sk: copy "abcdef" bz: copy #{010203}
pr: func [q n] [either n < 1 [q/in/v] [q/in/v: q/in/v + 1 pr q (min n 20) - 1]]
"""

# Rebindings done before the third run.
REBINDS = [
    "length?: func [s] [99]",
    "length?: :index?",
    "skip: :at",
    "at: func [s n] [n]",
    "tail?: func [s] [none]",
    "same?: :equal?",
    "poke: func [s i v] [v]",
    "clear: :head",
    "append: func [s v] [s]",
    "insert: func [s v /only] [v]",
    "f1: func [x y] [x - y]",
    "f1: 7",
    "f1: make op! :add",
    "f2: func [x] [x + 100]",
    "f2: :f1",
    "f2: make op! :multiply",
    "f3: func [x y] [x * y]",
    "f3: does [3]",
    "fl: func [x y z] [x + y + z]",
    "fw: func [x] [w5: x w5 * w5]",
    "fk: func [c /local n] [n: c - 1 n > 3]",
    "fm: func [x y] [x * y]",
    "plus: make op! :multiply",
    "plus: func [x] [x + 1]",
    "plus: func [x y z] [x + y - z]",
    "plus: does [4]",
    "plus: 5",
    "minus: :plus",
    "minus: func [] [2]",
    "a: 1.5",
    "a: #\"x\"",
    "a: 2147483647",
    "b: none",
    "b: make op! :subtract",
    "c: func [] [42]",
    "c: func [x y] [x * y]",
    "a: func [x] [x * x]",
    "r1: func [n] [n]",
    "fib: func [n] [n + 1]",
    "ft: func [x] [x + 1]",
    "ft: func [x [integer!] y return: [integer!]] [x - y]",
    "fg: func [x] [get/any 'x]",
    "pp: [x 1 y 2]",
    "pp: make map! [x 5]",
    "dd0: 4x5",
    "ee: make object! [type: 'up]",
    "wa: func [] ['pane]",
    "fnt: func [n] [not n]",
    "fad: func [n] [n * 2]",
    "frk: func [n] [n - 1]",
    "fcw: :fca",
    "multiply: func [a b] [a - b]",
    "od?: func [n] [n]",
    "ret: func [x] [x]",
    "rn: func [n] [return n]",
    "brk: func [] [1]",
    "cnt: does [k]",
    "thr: func [x] [x + 1]",
    "thn: func [x] [throw x]",
    "err: func [x] [x]",
    "f4: func [x /twice] [x]",
    "f4: func [x /add-to y /twice] [either twice [x * 3] [x]]",
    "ds: func [x] [x]",
    "hs: 9",
    "o: make object! [m: 5 x: 2]",
    "o/m: func [] [0]",
    "o/x: none",
    "if: func [cond blk] [either cond [do blk] [none]]",
    "either: func [cond t f] [do pick reduce [t f] not not :cond]",
    "unless: :if",
    "any: :all",
    "all: func [blk] [reduce blk]",
    "loop: func [n blk] [repeat i n blk]",
    "repeat: func ['w n blk] [set w 0 while [(get w) < n] [set w (get w) + 1 do blk]]",
    "foreach: func ['w s blk] [loop length? s blk]",
    "attempt: func [blk] [try blk]",
    "*: make op! :add",
    "*: func [x] [x]",
    "set '// make op! :multiply",
    "set '% 3",
    "case: :any",
    "case: func [b /all] [all]",
    "switch: func [v b /default d] [v]",
    "not: func [v [any-type!]] [:v]",
    "select: func [m k] [k]",
    "put: func [m k v] [v]",
    "in: func [o w] ['k]",
    "get: func [w] [w]",
    "o: ob",
    "mp: make map! [k 5]",
    "ks: [k k]",
]

# Edits of the code block: between runs, and the first ones also while it
# runs (they touch cells it has passed, or add cells at its tail).
CODE_EDITS = [
    "append code [1 + 1]",
    "poke code 1 99",
    "change code [b: 2]",
]
# Edits that change the cells ahead of the position or move those behind
# it: the walker reads the next argument, operator or expression from the
# block as it is now, at the same index.
AHEAD_EDITS = [
    "clear code",
    "poke code length? code 'a",
    "insert code [a: 1000]",
    "reverse code",
    "remove code",
    "take/last code",
]

# Hand-made cases: each runs like a generated one (three runs, a rebind
# before the third), after the same reset.
FIXED = [
    # A loop body that appends to itself while it runs.
    ("lb: copy [k: k + 1 if k < 6 [append lb [k: k + 10]]] loop 3 lb append out k", "none"),
    ("wb: [k: k + 1 if k < 20 [append wb [out: k]]] w0: 0 while [w0 < 3] [w0: w0 + 1 do wb] length? wb", "none"),
    ("s: copy [1 2] foreach v s [if v < 6 [append s v + 2] append out v] length? s", "none"),
    # Edits of the block that runs, behind and ahead of the position, by
    # statements of its own.
    ("x: 1 + 2 poke code 2 10 x", "poke code 2 20"),
    ("k: k + 1 poke code 8 k * 100 a: 5 b: a out", "none"),
    ("pb: [w0: w0 + 1 poke pb 4 w0 * 3 0] loop 3 [append out do pb]", "none"),
    ("change at code 5 [k: 3] k: 4 k", "none"),
    ("insert at code 5 [k: 5] k: 4 k", "none"),
    ("k: 1 take/last code k: 2 k", "none"),
    ("k: 1 reverse code k: 2 k", "none"),
    # A loop's statement calling a function whose body runs on its frame:
    # its return, its word rebound by its own call, break out of the loop.
    ("lc: func [x] [append out x if x > 2 [return x * 10] x + 1] repeat i 5 [k: lc i append out k] k", "none"),
    ("lr: func [x] [append out x if x = 3 [lr: func [x] [x * 100]] x] repeat i 5 [k: lr i append out k] k", "none"),
    ("lk: func [x] [append out x if x = 4 [break] x] repeat i 6 [lk i append out 0] k", "none"),
    # A loop nested in a loop's body, a statement among others: break and
    # continue of either, the inner block edited, the inner loop's word
    # rebound between runs.
    ("repeat i 4 [k: k + 1 loop 3 [k: k + i if k > 12 [break]] append out k if i = 3 [continue] k: k + 1] out",
     "loop: func [n b] [append out 'x]"),
    ("ib: [k: k + 1] loop 4 [loop 2 ib if k = 4 [append ib [k: k * 2]] append out k] k", "none"),
    ("repeat i 3 [foreach v [1 2 3] [if v = i [break] append out v * i] w0: 0 "
     "while [w0 < i] [w0: w0 + 1 k: k + w0] until [k: k - 1 k < 5]] k", "while: func [c b] [append out 'w]"),
    ("loop 3 [k: k + 1 repeat i 2 [append out i if k = 3 [repeat: func ['w n b] [append out 'r]]] k: k * 2] k",
     "none"),
    # A function that edits its own body, between and during calls.
    ("append out flip 1 append out flip 1 append out flip 1", "none"),
    ("append out grow append out grow", "grow: func [] [k]"),
    ("edit edit length? body-of :edit", "none"),
    # Words rebound inside their own expression.
    ("self-set", "none"),
    ("g: func [] [g: 10 20] reduce [g g]", "none"),
    ("h: func [x] [h: func [x y] [x * y] x] reduce [h 2 h 3 4]", "none"),
    ("plus: func [x] [plus: make op! :add x] reduce [plus 5 1 plus 2]", "none"),
    # An op rebound to functions of other arities between runs.
    ("1 plus 2 plus 3", "plus: func [x y z] [x + y + z]"),
    ("reduce [a plus b c]", "plus: func [] [0]"),
    ("reduce [f1 a b]", "f1: make op! :multiply"),
    # Deep recursion ends in an error that try catches.
    ("dr: func [n] [1 + dr n + 1] e: try [dr 0] reduce [e/id e/near]", "none"),
    ("dd: func [n] [either n = 0 [0] [1 + dd n - 1]] dd 1000", "dd: func [n] [n]"),
    # ... at the level where the walker runs out: a store before the call,
    # and a branch computed in place in a function a block calls as it
    # recurses through reduce.
    ("k: 0 dk: func [n] [k: n 1 + dk n + 1] try [dk 0] k", "none"),
    ("k: 0 pr: [f2 100 1e3 k: k + 1 reduce pr] try [do pr] k", "none"),
    # Errors and signals raised inside callbacks run from compiled code.
    ("sort/compare [3 1 2] :cmpf", "none"),
    ("try [sort/compare [3 13 2] :cmpf]", "none"),
    ("catch [sort/compare [3 1 2] func [p q] [throw p]]", "none"),
    ("loop 2 [sort/compare [3 1 2] func [p q] [break]] 5", "none"),
    ("parse [1 2 3] [some [set x integer! (append out x * 2)]] out", "none"),
    ("catch [parse [1 2 3] [some [set x integer! (if x = 2 [throw x * 7])]]]", "none"),
    ("try [parse [1 2 3] [some [set x integer! (x / 0)]]]", "none"),
    ("repeat i 3 [parse [1] [(if i = 2 [continue]) integer!] append out i] out", "none"),
    # break, continue and signals that meet try, attempt and catch in a loop.
    ("loop 3 [k: k + 1 try [break]] k", "none"),
    ("loop 3 [k: k + 1 try/all [break]] k", "none"),
    ("loop 3 [k: k + 1 attempt [continue] k: k + 100] k", "none"),
    ("catch [try/all [throw 1]]", "none"),
    ("catch/name [catch/name [throw/name 5 'b] 'a] 'b", "none"),
    ("catch/name [throw 5] 'a", "none"),
    ("catch/name [throw/name 6 'B] [a b]", "none"),
    ("w0: 0 while [w0: w0 + 1 if w0 > 2 [break] w0 < 5] [k: k + 1]", "none"),
    # try and catch whose literal blocks run in place: the error's fields
    # and stack, throws by name past them, signals crossing them.
    ("e: try [1 / 0] reduce [e/id e/near e/where]", "none"),
    ("e: try/keep [err k] reduce [e/id e/near e/where length? e/stack]", "none"),
    ("reduce [catch/name [try [throw/name 4 'tag]] 'tag k]", "none"),
    ("e: try/all [catch/name [thn 9] 'other] reduce [e/id e/arg1]", "none"),
    ("try/all [catch/name [f1 k] 'console]", "none"),
    ("loop 3 [k: k + 1 catch [if k > 1 [break]] k: k + 10] k", "none"),
    ("repeat i 3 [try [if i = 2 [continue]] append out i] out", "none"),
    ("reduce [rt 5 rc 1 rc 2 ra 3]", "none"),
    ("tc: func [n] [catch/name [try [loop 3 [if n > 1 [return n]]]] 'a 0] reduce [tc 1 tc 2]", "none"),
    ("dt: func [n] [try [1 + dt n + 1]] e: dt 0 reduce [e/id e/near]", "none"),
    ("catch [try [code: [k: 99] throw k]]", "none"),
    ("e0: try [1 / 0] reduce [attempt [e0] attempt [k + 1] attempt/safer [k] attempt [none + k] try [k * 2]]", "none"),
    # Overflow and char arithmetic.
    ("reduce [2147483647 + 1 -2147483648 - 1 65536 * 65536 46341 * 46341 - -2147483648]", "a: 2147483647"),
    ("reduce [#\"a\" + 1 #\"z\" - #\"a\" #\"a\" < #\"b\" #\"A\" = #\"a\" #\"A\" == #\"a\" #\"^(10FFFF)\" + 1]", "none"),
    ("reduce [1.5 + 1 7 / 2 1e308 * 10 0.1 + 0.2 = 0.3 -2147483648 // -1]", "none"),
    # Edits made inside an expression that still takes arguments (in a loop
    # body or a paren among them): the next argument is read from the block
    # as it is now; and statements that move the cells behind the position,
    # after which the run goes on at the same index over the moved cells,
    # the operator after a call's value included.
    ("print unless loop 1 [clear code 5] [7]", "none"),
    ("a: 1 remove code none + -19", "none"),
    ("append/only out (loop 2 [take/last code 1]) 3", "none"),
    # A while's condition that stores the position it reads, and a choice's
    # value stored: each way chosen, none, an empty block's unset.
    ("w0: [1 2 3 4 5 6] while [not tail? w0: skip w0 2] [append out first w0] out", "skip: :at"),
    ("w0: \"abcd\" while [not tail? w0: next w0] [append out index? w0 if 3 = index? w0 [w0: \"xy\"]] out", "none"),
    ("w0: \"a b  c\" while [w0: find w0 #\" \"] [append out length? w0 w0: next w0] out", "length?: func [s] [99]"),
    ("repeat w0 6 [k: case [w0 < 2 ['a] w0 > 4 ['c] w0 = 3 [w0 * 2]] append out k] out", "case: func [b] [b]"),
    ("repeat w0 6 [k: case [w0 < 2 ['a] w0 = 4 []] append out k] out", "none"),
    ("foreach w0 [1 2 3 1] [k: switch/default w0 [1 [w0 * 10] 2 ['b]] [0] append out k] out", "w0: 'x"),
    # Calls of natives and actions in the blocks a pass's branch, case or
    # switch chose: errors, a word rebound by one, the running block edited.
    ("repeat i 6 [if odd? i [append out i] either i > 3 [append/only out reduce [i k]] [k: k + 1]] out", "none"),
    ("repeat i 5 [case [i < 2 [append out form i] i < 4 [append/only out copy [x] k: k + 1]] "
     "switch i [4 [append out mold i] 5 [append out to string! i]]] k", "append: func [s v] [s]"),
    ("ad: :add repeat i 6 [if i > 2 [set 'ad :subtract k: ad k 10 append out k] k: ad k 1] k", "none"),
    ("repeat i 6 [unless i < 3 [append out to integer! pick [\"1\" \"2\" \"3\" \"4\" \"x\"] i]] k", "none"),
    ("repeat i 4 [either i = 2 [append code [k: k + 1]] [append out i]] length? code", "none"),
    ("w0: 0 while [w0 < 5] [w0: w0 + 1 unless w0 = 2 [append out form w0 if w0 = 4 [break]]] out", "insert: func [s v /only] [v]"),
    # Texts made by form and copy, stored into words as a pass's statements.
    ("repeat i 6 [w3: form k w4: copy w3 append w4 i append out w4 k: k + 1] out", "none"),
    ("foreach v reduce [1 #\"a\" \"bc\" 2.5 'w] [either v = 2.5 [w3: form v] [w4: copy \"x\" append w4 v] append out w3] w4", "none"),
    # An operator made from a function stored as a pass's statement: its
    # function's words and the operator rebound during the passes, an
    # argument its typeset refuses, a divisor of 0.
    ("repeat i 6 [k: i * 7 // 4 append out k if i = 3 [k: k // 0]] k", "none"),
    ("lo: :// repeat i 5 [k: 17 // i append out k if i = 2 [set '// make op! func [x y] [x - y]]] set '// :lo k", "none"),
    ("foreach v reduce [3 -7 2.5 0 \"x\"] [k: 9 // v append out k] k", "none"),
]

# Edits of the running block by a statement of its own, anywhere in it
# (also as the argument of an expression before it).
OWN_EDITS = ["poke code length? code %s", "change back tail code %s", "clear code", "take/last code"]
RUNNING_EDITS = OWN_EDITS + AHEAD_EDITS


class Gen:
    """Code text. Where a number is wanted (an operand, a value assigned to
    a, b or c) most expressions are of the kinds that give numbers, so that
    most runs go far before an error, if any, ends them."""

    def __init__(self, rng, in_func):
        self.r = rng
        self.loops = 0  # loops around the position being generated
        self.in_func = in_func  # return and exit have a target

    def pick(self, xs):
        return self.r.choice(xs)

    def atom(self, num=True):
        x = self.r.random()
        if x < 0.22:
            return self.pick(INT_EDGES)
        if x < 0.3:
            return self.pick(FLOATS)
        if x < 0.33:
            return self.pick(CHARS)
        if x < 0.6:
            return self.pick(VARS)
        if x < 0.64:
            return "k"
        if not num and x < 0.75:
            return self.pick(["true", "false", "none"])
        return str(self.r.randint(-20, 20))

    def small(self):
        # A bounded argument for recursion: an atom folded into 0..n.
        return "%s %% %d" % (self.atom(), self.r.randint(5, 15))

    def expr(self, d, num=True):
        if d <= 0:
            return self.atom(num)
        x = self.r.random()
        if x < 0.12:
            return self.atom(num)
        if x < 0.32:
            op = self.pick(ARITH) if num or self.r.random() < 0.5 else self.pick(COMPARE)
            return "%s %s %s" % (self.operand(d - 1), op, self.expr(0))
        if x < 0.36:
            return "(%s)" % self.expr(d - 1, num)
        if num and self.r.random() < 0.85:
            return self.pick(self.NUM_KINDS)(self, d)
        return self.pick(self.KINDS)(self, d)

    # An operand of an operator: an expression that ends with a block (if,
    # either) or a function's last argument would give that block or
    # argument to the operator, so compound operands mostly stand in parens.
    def operand(self, d):
        e = self.expr(d)
        if " " in e and not e.startswith("(") and self.r.random() < 0.85:
            return "(%s)" % e
        return e

    def cond(self, d):
        if self.r.random() < 0.15:
            return "not " + self.expr(d, False)
        return self.expr(d, False)

    # --- expression kinds ---

    def k_f1(self, d):
        return "f1 %s" % self.expr(d - 1)

    def k_f2(self, d):
        return "f2 %s %s" % (self.expr(d - 1), self.expr(d - 1))

    def k_f3(self, d):
        if self.r.random() < 0.5:
            return "f3 %s" % self.expr(d - 1)
        return "f3/opt %s %s" % (self.expr(d - 1), self.expr(d - 1))

    def k_f4(self, d):
        path = self.pick(["f4", "f4/twice", "f4/add-to", "f4/twice/add-to", "f4/add-to/twice"])
        args = [self.expr(d - 1)]
        if "add-to" in path:
            args.append(self.expr(d - 1))
        return " ".join([path] + args)

    def k_locals(self, d):
        return self.pick(["fl %s", "fn %s", "hs", "ds", "o/m %s", "also %s k: k + 1", "fw %s", "fk %s", "fv %s"]).replace(
            "%s", self.expr(d - 1))

    def k_either(self, d):
        return "either %s [%s] [%s]" % (self.cond(d - 1), self.body(d - 1), self.body(d - 1))

    def k_if(self, d):
        return "%s %s [%s]" % (self.pick(["if", "unless"]), self.cond(d - 1), self.body(d - 1))

    def k_any_all(self, d):
        items = [self.cond(d - 1) for _ in range(self.r.randint(0, 3))]
        return "%s [%s]" % (self.pick(["any", "all"]), " ".join(items))

    # A block of case or switch: now and then an empty one, whose value is
    # unset.
    def arm(self, d):
        return "" if self.r.random() < 0.1 else self.body(d)

    def k_case(self, d):
        arms = []
        for _ in range(self.r.randint(1, 3)):
            arms.append("%s [%s]" % (self.cond(d - 1), self.arm(d - 1)))
        if self.r.random() < 0.5:
            arms.append("true %s" % self.expr(d - 1))  # a branch that is an expression
        return "%s [%s]" % (self.pick(["case", "case", "case/all"]), " ".join(arms))

    def k_switch(self, d):
        keys = self.r.sample(["1", "2", "3", "-5", "7", "none", '"a"', '#"a"'], self.r.randint(1, 3))
        arms = " ".join("%s [%s]" % (key, self.arm(d - 1)) for key in keys)
        if self.r.random() < 0.6:
            return "switch/default %s [%s] [%s]" % (self.expr(d - 1), arms, self.arm(d - 1))
        return "switch %s [%s]" % (self.expr(d - 1), arms)

    def k_recursion(self, d):
        return self.pick(["r1 %s", "fib %s", "rl %s", "1 + r1 %s", "fr %s", "fu %s", "fnt %s", "fad %s", "fap min %s 20", "fcs %s", "fsw %s", "fca %s", "frk %s", "fcw %s", "fo %s"]).replace("%s", self.small())

    def k_parity(self, d):
        return "either ev? %s [1] [2]" % self.small()

    def k_returns(self, d):
        choice = self.r.randint(0, 6)
        if choice < 6:
            return "%s %s" % (["ret", "rn", "rc", "rt", "ra", "ex"][choice], self.expr(d - 1))
        # A block run by another function: its signals reach past it.
        return "rx [%s]" % self.pick(["return %s" % self.atom(), "exit", "break", "throw %s" % self.atom(),
                                      self.expr(d - 1)])

    def k_catch(self, d):
        body = self.catch_body(d - 1)
        x = self.r.random()
        if x < 0.6:
            return "catch [%s]" % body
        if x < 0.8:
            return "catch/name [%s] 'tag" % body
        return "catch/name [%s] [other tag]" % body

    def k_try(self, d):
        form = self.pick(["attempt [%s]", "attempt/safer [%s]", "error? try [%s]", "try/all [%s]",
                          "either error? e: try [%s] [e/id] [:e]"])
        return form.replace("%s", self.body(d - 1))

    def k_err(self, d):
        return self.pick(["err %s" % self.expr(d - 1), "%s / 0" % self.atom(), "none + %s" % self.atom(),
                          "undefined-word", "do make error! \"boom\"", "to char! %s" % self.expr(d - 1),
                          "first []", "pick [1 2] %s" % self.atom()])

    def k_number(self, d):
        # Char and float arithmetic, integers that overflow.
        return self.pick([
            "%s + %s" % (self.pick(CHARS), self.operand(d - 1)),
            "%s - %s" % (self.pick(CHARS), self.pick(CHARS)),
            "%s %s %s" % (self.pick(FLOATS), self.pick(ARITH), self.operand(d - 1)),
            "%s * 65536" % self.operand(d - 1),
            "%s + 2147483647" % self.operand(d - 1),
            "-2147483648 - %s" % self.operand(d - 1),
            "to integer! %s" % self.expr(d - 1),
            "negate %s" % self.expr(d - 1),
            "absolute %s" % self.expr(d - 1),
            "%s %s" % (self.pick(["negative?", "positive?", "zero?"]), self.expr(d - 1)),
            "%s // %s" % (self.operand(d - 1), self.pick(["3", "-7", "0", "2.5", "$2"])),
        ])

    def k_chars(self, d):
        return "%s %s %s" % (self.pick(CHARS), self.pick(COMPARE), self.pick(CHARS + ["65", "a"]))

    # Values the operator kernel does not hold as numbers: words of every
    # kind and case, pairs, objects, logic, none, datatypes.
    PLAIN = ["wa", "wb", "wc", "'click", "'CLICK", "'pane", "#click", "first [click:]", "pa", "10x20", "1x2",
             "oa", "ob", "o", "none", "true", "false", "integer!", "block!", "k", "a", '"click"', "1.5",
             "(k: k + 1 wa)", "take/last copy [x 1x1]", "f1 k", "ob/x", "ob/m", "o/x", "ob/x", "ob/m"]
    PREDICATES = ["word?", "lit-word?", "set-word?", "issue?", "pair?", "object?", "series?", "block?", "none?",
                  "logic?", "integer?", "any-word?", "number?"]

    def plain_term(self):
        x = self.r.random()
        if x < 0.6:
            return "%s %s %s" % (self.pick(self.PLAIN), self.pick(["=", "<>", "==", "=", "<>"]), self.pick(self.PLAIN))
        return "%s %s" % (self.pick(self.PREDICATES), self.pick(self.PLAIN))

    def k_plain(self, d):
        x = self.r.random()
        if x < 0.5:
            return self.plain_term()
        terms = " ".join(self.plain_term() for _ in range(self.r.randint(1, 5)))
        if x < 0.8:
            return "%s [%s]" % (self.pick(["any", "all"]), terms)
        return "if %s [%s]" % (self.plain_term(), self.expr(d - 1))

    # Typed calls with a return spec, set/any, get-words, field paths
    # read and written (pair, date, event), find and select in short blocks.
    FINDS = ["[click pane 3]", "[a 'click #\"x\" 2.0 none 1x2]", "[click: 1 pane 2 3 three]"]

    def k_fieldnum(self, d):
        return self.pick([
            "ft %s", "fg %s", "pp/x", "pp/y", "pp/x: %s", "pp/2: %s", "dd0/month", "dd0/month: %s",
            "set/any 'a %s", ":a", ":k", "index? any [find [1 2 3 0] %s [x]]",
        ]).replace("%s", self.expr(d - 1))

    def k_fields(self, d):
        x = self.r.random()
        if x < 0.4:
            return "%s %s %s" % (self.pick(["find", "select"]), self.pick(self.FINDS),
                                 self.pick(self.PLAIN + ["k", "3", "%s" % self.atom()]))
        if x < 0.6:
            return self.pick(["ee/type", "fg ee/type", ":wa", ":pp", "fg :pp", "set/any 'b ()", "fg ()"])
        return self.k_fieldnum(d)

    def k_self_edit(self, d):
        return self.pick(["self-set", "flip %s" % self.expr(d - 1), "grow", "edit"])

    def k_loop(self, d):
        if self.loops >= 4:
            return self.atom()
        return self.loop(d - 1)

    def k_do(self, d):
        return self.pick(["do [%s]", "first reduce [%s]", "first compose [(%s)]"]).replace("%s", self.body(d - 1))

    def k_callback(self, d):
        # Vel code run by a native's callback from the compiled path.
        x = self.r.random()
        if x < 0.4:
            return "sort/compare [3 1 13 2] :cmpf"
        if x < 0.7:
            return "parse [1 2 3] [some [set x integer! (%s)]]" % self.stmt(d - 1)
        return "remove-each v [1 2 3 4] [%s]" % self.cond(d - 1)

    NUM_KINDS = [k_f1, k_f2, k_f3, k_f4, k_locals, k_recursion, k_parity, k_returns, k_number, k_self_edit, k_do,
                 k_either, k_switch, k_fieldnum]
    KINDS = NUM_KINDS + [k_fields, k_fields, k_if, k_any_all, k_case, k_catch, k_try, k_err, k_chars, k_loop, k_callback, k_plain, k_plain]

    def catch_body(self, d):
        parts = [self.stmt(d) for _ in range(self.r.randint(1, 3))]
        if self.r.random() < 0.6:
            thrown = self.pick(["throw %s", "throw/name %s 'tag", "throw/name %s 'other", "thn %s"])
            parts.insert(self.r.randint(0, len(parts)), "if %s [%s]" % (self.cond(0), thrown.replace("%s", self.expr(0))))
        if self.r.random() < 0.3:
            parts.append("thr %s" % self.expr(0))
        return " ".join(parts)

    def loop(self, d):
        kind = self.r.randint(0, 12)
        self.loops += 1
        body = self.body(d)
        self.loops -= 1
        n = self.r.randint(0, 4)
        # Each nesting level counts with its own word, so that no inner loop
        # resets an outer one's counter.
        w = "w%d" % self.loops
        if kind == 0:
            return "loop %s [%s]" % (self.pick([str(n), str(n), "2.9", "-1"]), body)
        if kind == 1:
            return "repeat i %d [%s]" % (n, body)
        if kind == 2:
            return "foreach v [%d %s %s] [%s]" % (n, self.atom(), self.atom(), body)
        if kind == 3:
            return "foreach [v u] [%d %s %s] [%s]" % (n, self.atom(), self.atom(), body)
        if kind == 4:
            return "%s: 0 while [%s < %d] [%s: %s + 1 %s]" % (w, w, n, w, w, body)
        if kind == 5:
            # A continue skips the test at the end: the guard at the top ends it.
            return "%s: 0 until [%s: %s + 1 if %s > %d [break] %s %s >= %d]" % (w, w, w, w, n, body, w, n)
        if kind == 6:
            return "%s: 0 forever [%s: %s + 1 if %s > %d [break/return %s] %s]" % (w, w, w, w, n, w, body)
        if kind == 7:
            # A word of its own too: a nested forall resetting its outer
            # loop's series would never end.
            return "sr%d: [1 2 3] forall sr%d [%s]" % (self.loops, self.loops, body)
        if kind == 9:
            return self.scan(d)
        if kind == 12:
            # Helpers of statements and locals called on words and
            # constants at each pass, their values stored or chosen by.
            calls = " ".join(self.pick(self.HELPER_STMTS).replace("%s", self.pick(["i", "k", "a", self.atom()]))
                             for _ in range(self.r.randint(1, 3)))
            # Calls of natives and actions stored or alone, on numbers or
            # on values of other types, nested, before a word.
            calls += "".join(" " + self.pick(self.NUMBER_STMTS).replace("%s", self.pick(["i", "k", "a", self.atom()]))
                             for _ in range(self.r.randint(0, 2)))
            return "repeat i %d [%s %s]" % (self.r.randint(4, 9), calls, body)
        if kind == 8:
            # A body that grows while it runs, while a counter stays small.
            lb = "lb%d" % self.loops
            return "%s: copy [k: k + 1 if k < %d [append %s [%s]]] loop %d %s" % (lb, self.r.randint(3, 30), lb, body, n, lb)
        if kind == 11:
            # The counter stepped inside the test itself (until's only
            # where no continue would skip its test for ever).
            if self.r.random() < 0.5 and "continue" not in body and "cnt" not in body:
                return "%s: 0 until [%s (%s: %s + 1) >= %d]" % (w, body, w, w, n)
            return "%s: 0 while [(%s: %s + 1) <= %d] [%s]" % (w, w, w, n, body)
        if kind == 10:
            # A condition held by a word: the passes go by the body's program
            # with the condition's own program run after each.
            wc = "wc%d" % self.loops
            return "%s: 0 %s: [%s < %d] while %s [%s: %s + 1 %s]" % (w, wc, w, n + 3, wc, w, w, body)
        return "loop %d [%s]" % (n, body)

    NUMBER_STMTS = ["k: min %s 9", "a: absolute %s", "w3: max a min %s 3", "k: add %s 1", "a: negate %s",
                    "w5: square-root %s", "w3: power %s 2", "min %s a", "w3: absolute %s a", "k: zero? %s",
                    "if 3 < min %s 9 [k: k + 1]", "a: a + max %s 2", "w5: 1.5 * square-root min %s 9",
                    "either 4 > power %s 2 [k: k - 1] [w3: min a 9]", "w5: sine %s", "if 0 < max a %s [a: min a 5]"]

    HELPER_STMTS = ["k: fq %s", "a: a + fw %s", "if fk %s [k: k + 1]", "w3: fv %s", "either fk %s [k] [a: fw a]",
                    "if fc %s [k: k + 1]", "k: k + fw w5", "a: w5 + fw %s", "w5: fw %s", "if not fk %s [a: a - 1]",
                    "k: fm %s 3", "a: fa k %s", "w3: fq absolute %s", "k: mod %s 7", "w4: last? out"]

    # A character loop as text scanners write it: tests of the char in
    # branches of several statements, counters, a charset, nested branches.
    SCAN_TEXTS = ['"ab 12, Cd!"', '"x"', '""', '"Zz9 ^\/.;"', '"é€a1"', '"aa  bb"']
    SCAN_CONDS = ['any [all [ch >= #"a" ch <= #"z"] all [ch >= #"A" ch <= #"Z"]]', 'all [ch >= #"0" ch <= #"9"]',
                  'find pc ch', 'ch = #" "', 'ch > #"m"', 'not in-w', 'not find pc ch', 'find marks ch',
                  'not find marks ch', 'not ch = #" "', 'fc ch', 'not fc ch', 'fs ch']

    def scan_branch(self, d):
        parts = [self.pick(["k: k + 1", "in-w: true", "in-w: false", "a: a + 1", "w5: w5 + 1", "k: fq k", "a: a + fw k"])
                 for _ in range(self.r.randint(0, 2))]
        x = self.r.random()
        if x < 0.35 and d > 0:
            parts.append("either %s [%s] [%s]" % (self.pick(self.SCAN_CONDS), self.scan_branch(d - 1),
                                                  self.scan_branch(d - 1)))
        elif x < 0.6 and d > 0:
            parts.append("%s %s [%s]" % (self.pick(["if", "unless"]), self.pick(self.SCAN_CONDS),
                                         self.scan_branch(d - 1)))
        elif x < 0.7:
            parts.append(self.stmt(max(d - 1, 0)))
        elif x < 0.85:
            parts.append(self.scan_choice(max(d - 1, 0)))
        else:
            parts.append(self.pick(["k", "ch", "in-w", "k: k + 1"]))
        return " ".join(parts)

    # case over the char's tests, or switch on the char, each arm a branch
    # of statements (a break among them now and then: a continue would skip
    # the step of a scan that moves by itself).
    def scan_choice(self, d):
        def arm():
            body = self.scan_branch(d)
            if self.r.random() < 0.2:
                body += " " + self.pick(["break", "if k > 3 [break]"])
            return body
        if self.r.random() < 0.5:
            arms = " ".join("%s [%s]" % (self.pick(self.SCAN_CONDS), arm()) for _ in range(self.r.randint(1, 3)))
            if self.r.random() < 0.5:
                arms += " true [%s]" % arm()
            return "%s [%s]" % (self.pick(["case", "case", "case/all"]), arms)
        keys = self.r.sample(['#"a"', '#"b"', '#" "', '#"1"', '#","', '#"Z"', '#"."'], self.r.randint(1, 4))
        arms = " ".join("%s [%s]" % (" ".join(keys[i:i + 2]), arm()) for i in range(0, len(keys), 2))
        if self.r.random() < 0.3:
            return "switch/default ch [%s] [%s]" % (arms, arm())
        return "switch ch [%s]" % arms

    # case or switch as a statement whose arms end the loop, the pass or
    # the function (`case [k > 2 [a: 1 break] true [k: k + 1]]`).
    def choice_stmt(self, d):
        exits = []
        if self.loops:
            exits += ["break", "continue", "break/return k"]
        if self.in_func:
            exits += ["return k", "exit", "return a"]
        def arm():
            parts = [self.stmt(max(d - 1, 0)) for _ in range(self.r.randint(0, 2))]
            if exits and self.r.random() < 0.5:
                parts.append(self.pick(exits))
            elif not parts or self.r.random() < 0.5:
                parts.append(self.expr(max(d - 1, 0)))
            return " ".join(parts)
        if self.r.random() < 0.5:
            arms = " ".join("%s [%s]" % (self.cond(0), arm()) for _ in range(self.r.randint(1, 3)))
            # case/all runs each arm whose condition holds, after one that
            # changed what the next condition reads.
            return "%s [%s]" % (self.pick(["case", "case", "case/all"]), arms)
        keys = self.r.sample(["1", "2", "3", "0", "'k", "none", "#\"a\""], self.r.randint(1, 3))
        # Now and then a key with no block of its own: it takes the next one.
        arms = " ".join(("%s " % self.pick(["4", "-1", "'a"]) if self.r.random() < 0.15 else "") + "%s [%s]" % (key, arm())
                        for key in keys)
        value = self.pick(["k", "k % 3", "a", "i", "v"] if self.loops else ["k", "k % 3", "a"])
        if self.r.random() < 0.4:
            return "switch/default %s [%s] [%s]" % (value, arms, arm())
        return "switch %s [%s]" % (value, arms)

    def scan(self, d):
        self.loops += 1
        body = " ".join(self.scan_branch(min(d, 2)) for _ in range(self.r.randint(1, 2)))
        # The text and the index of each nesting level have words of their own.
        st, si = "st%d" % self.loops, "si%d" % self.loops
        self.loops -= 1
        text = self.pick(self.SCAN_TEXTS)
        kind = self.r.randint(0, 6)
        if kind == 5:
            # The text walked by first and next: until tests its tail. A
            # continue in the body skips the test, so the pass checks it too.
            return "in-w: false %s: %s unless empty? %s [until [if tail? %s [break] ch: first %s %s: next %s %s tail? %s]]" % (
                st, text, st, st, st, st, st, body, st)
        if kind == 6:
            return "in-w: false %s: %s loop length? %s [ch: first %s %s: next %s %s]" % (st, text, st, st, st, st, body)
        if kind == 2:
            return "in-w: false %s: %s repeat %s length? %s [ch: pick %s %s %s]" % (st, text, si, st, st, si, body)
        if kind == 3:
            # The index moves first: a continue in the body skips what follows.
            return "in-w: false %s: %s %s: 0 while [%s < length? %s] [%s: %s + 1 ch: pick %s %s %s]" % (
                st, text, si, si, st, si, si, st, si, body)
        if kind == 4:
            return "in-w: false %s: %s forall %s [ch: first %s %s]" % (st, text, st, st, body)
        return "in-w: false foreach ch %s [%s]" % (text, body)

    PATH_STMTS = ["on/in/v: on/in/v + %s", "append/only out on/in/v", "on/in/p/x: %s", "append/only out on/in/p/y",
                  "on/bk/2/x: %s", "append/only out on/bk/3/2", "bk/1: %s", "append/only out bk/2/y", "bk/2/y: %s",
                  "append/only out bk/4/hour", "append/only out bk/5/year", "bk/5/month: %s", "bk/3/1: %s",
                  "loop 3 [on/in/v: on/in/v + 1 bk/1: bk/1 + 1]", "append out pr on %s", "append out pr on 3",
                  "on/in: make object! [p: 5x5]", "on: make object! [in: %s]", "clear next bk", "bk/2: %s",
                  "on/in/p: %s", "remove/key mp 'k append/only out mp/k/1", "append/only out on/in/p/x * 2",
                  "foreach q [1 2 3] [append/only out bk/:q]", "foreach q [p v p] [append/only out on/in/:q]", "append/only out 1 + bk/1 + on/in/v"]
    # Elements of blocks, texts and binaries written by poke and by paths,
    # at positions in and out of range, with values of every type.
    POKE_STMTS = ["poke bk 1 %s", "poke bk %s 7", "poke bk a %s", "bk/:a: %s", "bk/1: %s", "bk/:b: 1",
                  "repeat q 3 [poke bk q q * %s]", "loop 2 [w1: pick bk 1 poke bk 1 pick bk 2 poke bk 2 w1]",
                  "if a > 0 [poke bk a %s]", "foreach q [1 2] [poke bk q %s]", "poke sk 2 %s", "poke sk %s #\"x\"",
                  "repeat q 3 [poke sk q #\"z\"]", "sk/:a: #\"Q\"", "sk/2: %s", "poke sk 1 #\"\u20ac\"",
                  "w5: 0 while [w5 < 3] [w5: w5 + 1 poke sk w5 #\"y\"]", "poke bz 1 %s", "poke bz a 255",
                  "loop 2 [poke bk 2 poke sk 1 #\"k\"]", "append/only out poke bk 1 %s"]
    MAP_STMTS = ["foreach q ks [mp/:q: 1 + any [mp/:q 0]]",
                 "foreach q ks [put mp q 1 + any [select mp q 0]]",
                 "foreach q ks [either t: select mp q [put mp q t + 1] [put mp q 1]]",
                 "foreach q ks [mp/(q): %s + any [mp/(q) 0]]",
                 "w5: 0 while [w5 < length? ks] [w5: w5 + 1 q: pick ks w5 mp/:q: 1 + any [mp/:q 0]]",
                 "mp/k: %s", "append/only out select mp %s", "append/only out mp/:a", "append/only out mp/s",
                 "remove/key mp 'k", "remove/key mp \"s\"", "mp: make map! [k 5]", "ks: reduce [%s 'k]",
                 "o/x: %s + select o 'x", "a: (select mp 'k) * 2 + %s", "loop 2 [append out 1 + any [select mp 'k 0]]",
                 "set in o 'x (get in o 'x) + %s", "append/only out get in o %s",
                 "foreach q ks [if mp/:q [mp/:q: mp/:q * 2]]", "mp/1: %s", "mp/:a: %s",
                 "loop 3 [mp/k: %s + any [mp/k 0]]", "append/only out put mp 'k %s",
                 "foreach q ks [put mp q 2 * any [mp/:q 1]]", "foreach q ks [mp/(q): %s + any [mp/(q) 0]]",
                 "forall ks [put mp ks/1 %s + any [select mp ks/1 0]]", "append/only out ks/2",
                 "set 'r0 %s", "set in o 'x %s", "set in oc 'x %s", "loop 2 [set in oc 'x 1 + select oc 'x]",
                 "repeat q 3 [set 'a q + (select o 'x)]", "append/only out in o 'x", "b: (get in o 'x) * 2 + %s",
                 "append/only out o/m %s", "loop 2 [append out oa/m %s]", "append/dup out %s 2",
                 "append/only out copy/part ks 1", "append/only out find/last ks 'k", "append/only out rejoin [a %s]",
                 "repend out [a %s]", "append/only out reduce [b %s]", "loop 2 [repend out [k %s]]",
                 "set 'out %s"]

    # Natives and actions called with the frame the walker makes: on values
    # of several types (some of which fail the argument's type check), with
    # refinements, into texts and blocks.
    SERIES_VALUES = ["ks", "marks", "next marks", "tail ks", "\"abc\"", "[1 2 3]", "pc", "mp", "a", "none", "pp", "%f.txt"]
    NATIVE_STMTS = ["append/only out length? %v", "append/only out skip %v %s", "append/only out index? at %v 2",
                    "append/only out tail? %v", "append/only out head next %v", "append/only out copy/part %v 2",
                    "append/only out same? %v %v", "append/only out poke copy [1 2 3] 1 %s",
                    "append/only out clear copy %v", "append/only out insert tail copy \"ab\" %s",
                    "append/only out append copy \"ab\" %s", "append/only out append copy %v %s",
                    "append/only out append/dup copy [] %s 2", "append/only out insert/only copy [] %v",
                    "loop 2 [append/only out length? %v]", "loop 2 [append/only out skip %v 1]",
                    "append/only out find/last %v %s", "append/only out at %v %s"]

    # Statements whose value allocates (a text formed, a copy, a block
    # reduced), stored or appended, as a loop's passes meet them; some
    # fail on the values they get.
    ALLOC_STMTS = ["w3: form %s append/only out w3", "append out form %s", "append out mold %s",
                   "w4: mold/flat %v append/only out w4", "append/only out copy %v", "w3: copy \"\" append w3 %s",
                   "w4: to string! %s append/only out w4", "append/only out to block! %s", "append out to integer! %s",
                   "append/only out reduce [k %s]", "insert tail out form %s", "w3: append copy \"k\" %s",
                   "append out uppercase form %s", "append out %s", "w4: form %s w3: mold w4 append/only out w3",
                   "append/only out reduce [%s a] w4: form k"]

    def alloc_stmt(self):
        st = self.pick(self.ALLOC_STMTS)
        while "%v" in st:
            st = st.replace("%v", self.pick(self.SERIES_VALUES), 1)
        while "%s" in st:
            st = st.replace("%s", self.pick(["i", "k", "a", "v", self.atom(False)]) if self.loops else self.atom(False), 1)
        return st

    def native_stmt(self):
        st = self.pick(self.NATIVE_STMTS)
        while "%v" in st:
            st = st.replace("%v", self.pick(self.SERIES_VALUES), 1)
        return st.replace("%s", self.atom(False))

    def stmt(self, d):
        if self.loops and self.r.random() < 0.06:
            return self.alloc_stmt()
        x = self.r.random()
        if x < 0.06:
            return self.native_stmt()
        if x < 0.09:
            st = self.pick(self.POKE_STMTS).replace("%s", self.atom())
            return st + " append/only out copy bk append/only out copy sk append/only out copy bz"
        x = self.r.random()
        if x < 0.25:
            return "%s: %s" % (self.pick(VARS), self.expr(d, self.r.random() < 0.9))
        if x < 0.37:
            if self.r.random() < 0.3:
                # Items of every kind reduced into a block: each item
                # runs as a statement of the block would.
                items = [self.expr(max(d - 1, 0), self.r.random() < 0.7) for _ in range(self.r.randint(1, 4))]
                return "append/only out reduce [%s]" % " ".join(items)
            return "append/only out %s" % self.expr(d, False)
        if self.loops and x < 0.47:
            # Now and then a bare one: the rest of the body never runs.
            if self.r.random() < 0.2:
                return self.pick(["continue", "break"])
            exit = self.pick(["break", "continue", "brk", "cnt", "break/return %s" % self.atom()])
            return "if %s [%s]" % (self.cond(0), exit)
        if self.in_func and x < 0.5:
            return "if %s [%s]" % (self.cond(0), self.pick(["return %s" % self.atom(), "exit"]))
        if x < 0.54:
            return "print %s" % self.expr(d, False)
        if x < 0.56:
            return "o/x: o/x + %s" % self.expr(d)
        if x < 0.58:
            # The running block edited in place.
            edits = ["poke code 1 %s", "append code [%s]", "edit"] + RUNNING_EDITS
            return self.pick(edits).replace("%s", self.atom())
        if x < 0.6:
            # A word rebound halfway through the code: the rest of this run
            # and the next runs read it again.
            return self.pick(REBINDS + CODE_EDITS)
        if (x < 0.62 and self.r.random() < 0.5) or self.r.random() < 0.04:
            # Paths of several steps through objects, blocks and scalars,
            # read and written, while their heads are replaced, fields
            # removed, blocks shortened and values change type.
            return self.pick(self.PATH_STMTS).replace("%s", self.atom()) + " append/only out bk"
        if x < 0.62:
            # A map counter written the ways users write it, and edits of
            # the map and its keys between and inside the runs.
            return self.pick(self.MAP_STMTS).replace("%s", self.atom()) + " append out mold/flat mp"
        if self.loops and x < 0.63:
            # A call whose body is one frameless expression, as a statement
            # of a loop body; or a helper of statements and locals whose
            # value a statement takes (laid out in the pass's program where
            # its arguments are words and constants).
            if self.r.random() < 0.5:
                return self.pick(["o/m %s", "ds", "lf %s", "f1 %s"]).replace("%s", self.expr(max(d - 1, 0)))
            return self.pick(["k: fq %s", "a: a + fw %s", "if fk %s [k: k + 1]", "w3: fv %s", "either fk %s [k] [a: fw a]",
                              "if fc %s [k: k + 1]"]).replace("%s", self.atom())
        if x < 0.68 and d > 0 and self.loops < 4:
            return self.loop(d - 1)
        if (self.loops or self.in_func) and x < 0.73:
            return self.choice_stmt(d)
        return self.expr(d, False)

    # Statements, then mostly a value: a body used as an operand.
    def body(self, d, num=True):
        d = max(d, 0)
        parts = [self.stmt(d) for _ in range(self.r.randint(0, 2))]
        parts.append(self.expr(d, num) if self.r.random() < 0.85 else self.stmt(d))
        return " ".join(parts)


def runs(n, code, rebind, in_func):
    # In a function the code is the function's own body: edits of code edit
    # the body that runs.
    if in_func:
        head = "cf: func [x /local a b] [%s]\ncode: body-of :cf\n" % code
        call = "cf %d" % n
    else:
        head = "code: [%s]\n" % code
        call = "do code"
    return ("; case %d\nprint \"case %d\"\n%s" % (n, n, RESET)) + head + (
        "repeat run 3 [\n"
        "\tif run = 3 [%s]\n"
        "\tset/any 'res try/all [reduce [%s out]]\n"
        "\trestore\n"
        "\tshow run get/any 'res\n"
        "]\n" % (rebind, call))


def case(rng, n):
    in_func = rng.random() < 0.5
    g = Gen(rng, in_func)
    stmts = [g.stmt(3) for _ in range(rng.randint(1, 4))]
    # An edit of the running block among its statements.
    if rng.random() < 0.25:
        where = rng.randint(0, len(stmts))
        stmts.insert(where, rng.choice(RUNNING_EDITS).replace("%s", g.atom()))
    code = " ".join(stmts)
    rebind = rng.choice(REBINDS + CODE_EDITS + AHEAD_EDITS) if rng.random() < 0.8 else "none"
    return runs(n, code, rebind, in_func)


def main():
    seed = int(sys.argv[1])
    count = int(sys.argv[2])
    rng = random.Random(seed)
    out = [PRELUDE]
    n = 0
    if seed == 1:
        for code, rebind in FIXED:
            out.append(runs(n, code, rebind, False))
            n += 1
    for _ in range(count):
        out.append(case(rng, n))
        n += 1
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
