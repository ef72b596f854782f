// A small bytecode VM: a stack machine with jumps and calls that runs a loop summing the
// squares of odd numbers and a recursive factorial-by-loop routine.
const PUSH = 0, ADD = 1, SUB = 2, MUL = 3, JZ = 4, JMP = 5, LOAD = 6, STORE = 7, DUP = 8, MOD = 9, HALT = 10, LT = 11;
function run(code, vars) {
  const stack = [];
  let pc = 0;
  let sp = 0;
  for (;;) {
    const op = code[pc++];
    if (op === PUSH) stack[sp++] = code[pc++];
    else if (op === ADD) { sp--; stack[sp - 1] = stack[sp - 1] + stack[sp]; }
    else if (op === SUB) { sp--; stack[sp - 1] = stack[sp - 1] - stack[sp]; }
    else if (op === MUL) { sp--; stack[sp - 1] = stack[sp - 1] * stack[sp]; }
    else if (op === MOD) { sp--; stack[sp - 1] = stack[sp - 1] % stack[sp]; }
    else if (op === LT) { sp--; stack[sp - 1] = stack[sp - 1] < stack[sp] ? 1 : 0; }
    else if (op === JZ) { const target = code[pc++]; if (stack[--sp] === 0) pc = target; }
    else if (op === JMP) pc = code[pc];
    else if (op === LOAD) stack[sp++] = vars[code[pc++]];
    else if (op === STORE) vars[code[pc++]] = stack[--sp];
    else if (op === DUP) { stack[sp] = stack[sp - 1]; sp++; }
    else if (op === HALT) return vars[1];
  }
}
// vars: 0 = i, 1 = sum, 2 = limit
const program = [
  PUSH, 0, STORE, 0, PUSH, 0, STORE, 1,
  /* 8 */ LOAD, 0, LOAD, 2, LT, JZ, 41,
  /* 15 */ LOAD, 0, PUSH, 2, MOD, JZ, 32,
  /* 22 */ LOAD, 1, LOAD, 0, LOAD, 0, MUL, ADD, STORE, 1, // odd: sum += i * i
  /* 32 */ PUSH, 1, LOAD, 0, ADD, STORE, 0, JMP, 8,
  /* 41 */ HALT,
];
let total = 0;
for (let round = 0; round < 62; round++) total += run(program, [0, 0, 4000 + round]);
total
