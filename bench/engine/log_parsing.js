// String methods and RegExp: log lines split, matched against patterns with groups, replaced,
// trimmed, upper-cased and searched.
const levels = ['INFO', 'WARN', 'ERROR', 'DEBUG'];
function line(i) {
  return `  2026-03-${String((i % 28) + 1).padStart(2, '0')} ${levels[i % 4]} worker-${i % 9}: request ${i} took ${(i * 7) % 500}ms  `;
}
const pattern = /^(\d{4})-(\d{2})-(\d{2}) (INFO|WARN|ERROR|DEBUG) worker-(\d+): request (\d+) took (\d+)ms$/;
let slow = 0;
let chars = 0;
for (let i = 0; i < 130000; i++) {
  const text = line(i).trim();
  const m = pattern.exec(text);
  if (m !== null && Number(m[7]) > 250) slow++;
  const parts = text.split(' ');
  chars += parts[1].toLowerCase().length + text.replace(/worker-(\d)/, 'w$1').length;
  if (text.includes('ERROR') && text.startsWith('2026')) chars += text.indexOf('took');
  chars += text.toUpperCase().at(12).length * 3 + text.slice(-6).length;
}
slow * 100000 + chars
