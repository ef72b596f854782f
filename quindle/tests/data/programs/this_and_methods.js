// this in methods, chained method calls, arrows capturing this, function-valued properties.
const account = {
  balance: 100,
  deposit(amount) {
    this.balance += amount;
    return this;
  },
  report() {
    const inner = () => this.balance;
    return inner();
  },
};
account.deposit(10).deposit(5);
const holder = { value: 42, get: function () { return this.value; } };
[account.balance, account.report(), holder.get()]
