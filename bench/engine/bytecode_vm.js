// A small bytecode interpreter: a stack machine running a counting loop, with its program as
// an array of numbers and a switch over opcodes.
const PUSH = 0, LOAD = 1, STORE = 2, ADD = 3, SUB = 4, LT = 5, JUMP_IF_FALSE = 6, JUMP = 7, HALT = 8;
// locals: 0 = i, 1 = acc
const code = [
  PUSH, 0, STORE, 0,            // i = 0
  PUSH, 0, STORE, 1,            // acc = 0
  LOAD, 0, PUSH, 300000, LT, JUMP_IF_FALSE, 34,
  LOAD, 1, LOAD, 0, ADD, PUSH, 3, SUB, STORE, 1,
  LOAD, 0, PUSH, 1, ADD, STORE, 0,
  JUMP, 8,
  HALT,
];
function run(program) {
  const stack = [];
  const locals = [0, 0];
  let sp = 0;
  let pc = 0;
  for (;;) {
    const op = program[pc];
    switch (op) {
      case PUSH: stack[sp] = program[pc + 1]; sp = sp + 1; pc = pc + 2; break;
      case LOAD: stack[sp] = locals[program[pc + 1]]; sp = sp + 1; pc = pc + 2; break;
      case STORE: sp = sp - 1; locals[program[pc + 1]] = stack[sp]; pc = pc + 2; break;
      case ADD: sp = sp - 1; stack[sp - 1] = stack[sp - 1] + stack[sp]; pc = pc + 1; break;
      case SUB: sp = sp - 1; stack[sp - 1] = stack[sp - 1] - stack[sp]; pc = pc + 1; break;
      case LT: sp = sp - 1; stack[sp - 1] = stack[sp - 1] < stack[sp]; pc = pc + 1; break;
      case JUMP_IF_FALSE: sp = sp - 1; pc = stack[sp] ? pc + 2 : program[pc + 1]; break;
      case JUMP: pc = program[pc + 1]; break;
      case HALT: return locals[1];
    }
  }
}
run(code)
