// tests/peers/run backend [--demo] [--port N]: the stand-in backend on 127.0.0.1.
// Its first line of output is its base address.
import { register } from 'tsx/esm/api';

register();
const { startBackend, DEMO_ACCOUNT } = await import('./server.ts');

const args = process.argv.slice(2);
const demo = args.includes('--demo');
const portIndex = args.indexOf('--port');
const port = portIndex >= 0 ? Number(args[portIndex + 1]) : 0;

const backend = await startBackend({ demo, port });
process.stdout.write(`${backend.url}\n`);
if (demo) process.stderr.write(`[backend] demo account: ${DEMO_ACCOUNT.email}\n`);

const stop = async () => {
  await backend.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
