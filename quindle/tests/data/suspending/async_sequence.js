(async () => {
  const a = await lookup(1);
  const b = await lookup(2);
  return a * 10 + b;
})()
