// Keeps the agent's core library non-empty until its modules land.
