// String building: a text report assembled from rows with padding, template literals and
// repeated concatenation, then measured.
function pad(text, width) {
  let s = String(text);
  while (s.length < width) s = ' ' + s;
  return s;
}
function row(i) {
  const name = 'item-' + (i % 173);
  const qty = (i * 13) % 101;
  return `${pad(i, 6)} | ${name} | ${pad(qty, 4)} | ${qty > 50 ? 'high' : 'low'}\n`;
}
let total = 0;
for (let round = 0; round < 125; round++) {
  let report = '';
  for (let i = 0; i < 4000; i++) report += row(i + round);
  total += report.length;
  let lines = 0;
  for (let i = 0; i < report.length; i += 97) if (report[i] === '|') lines++;
  total += lines;
}
total
