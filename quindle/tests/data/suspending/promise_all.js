(async () => {
  const [a, b, c] = await Promise.all([lookup(1), lookup(2), lookup(3)]);
  return [a, b, c].join();
})()
