// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  CommandError,
  coreErrorText,
  createBridgeConnection,
  desktopInvoke,
  isDesktopShell,
  onCommandFailure,
  resetBridgeForTests,
} from './index';

// A socket that records what is sent and lets the test answer.
class FakeSocket {
  static last: FakeSocket;
  readyState: number = WebSocket.CONNECTING;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.readyState = WebSocket.OPEN;
    this.onopen?.();
  }
  answer(message: object) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
  close() {
    this.readyState = WebSocket.CLOSED;
    this.onclose?.();
  }
}

function connect() {
  return createBridgeConnection('ws://x/bridge?token=t', (url) => new FakeSocket(url) as unknown as WebSocket);
}

afterEach(() => {
  delete window.__KESTRUNE__;
  resetBridgeForTests();
});

describe('bridge', () => {
  it('knows whether it runs in the desktop shell', () => {
    expect(isDesktopShell()).toBe(false);
    window.__KESTRUNE__ = { token: 't', version: '0.4.1' };
    expect(isDesktopShell()).toBe(true);
  });

  it('refuses desktop calls outside the desktop shell', async () => {
    await expect(desktopInvoke('get_connection_status')).rejects.toThrow('Not in desktop app');
  });

  it('queues calls until open and matches answers by id, in any order; failures are heard by any listener', async () => {
    const heard: [string, string][] = [];
    const stop = onCommandFailure((command, message) => heard.push([command, message]));
    const bridge = connect();
    const first = bridge.call('read_vin', {});
    const second = bridge.call('get_connection_status', {});
    const socket = FakeSocket.last;
    expect(socket.sent).toHaveLength(0);
    socket.open();
    expect(socket.sent.map((s) => JSON.parse(s))).toEqual([
      { id: 1, cmd: 'read_vin', args: {} },
      { id: 2, cmd: 'get_connection_status', args: {} },
    ]);
    socket.answer({ id: 2, ok: true, result: 'disconnected' });
    socket.answer({ id: 1, ok: false, error: 'Adapter not connected' });
    await expect(second).resolves.toBe('disconnected');
    await expect(first).rejects.toEqual(new CommandError('read_vin', 'Adapter not connected'));
    expect(heard).toEqual([['read_vin', 'Adapter not connected']]);
    stop();
  });

  it('fails calls in flight when the connection drops', async () => {
    const bridge = connect();
    const call = bridge.call('scan_modules', {});
    FakeSocket.last.open();
    FakeSocket.last.close();
    await expect(call).rejects.toThrow('Connection to Kestrune core lost');
  });
});

describe('coreErrorText', () => {
  const errorObject = (hint: string, message: string) =>
    JSON.stringify({ hint, message, needsHardwareCheck: true, recoverable: false });

  it.each([
    ['the hint of an error object', errorObject('Port is busy.', 'Failed to open serial port: /dev/x'), 'Port is busy.'],
    ['the message when the hint is empty', errorObject('', 'Failed to open serial port: /dev/x'), 'Failed to open serial port: /dev/x'],
    ['plain text as it is', 'Adapter not connected', 'Adapter not connected'],
    ['JSON that is not an object as it is', '"quoted"', '"quoted"'],
    ['an empty text', '', ''],
  ])('shows %s', (_name, text, shown) => {
    expect(coreErrorText(text)).toBe(shown);
  });
});
