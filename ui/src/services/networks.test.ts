import { describe, expect, it } from 'vitest';
import { busForModules } from './networks';

describe('busForModules', () => {
  it.each([
    [['BCM', 'PCM'], 'both'],
    [['7D0'], 'HS-CAN'],
    [['730'], 'MS-CAN'],
    [['BCM', 'IPC'], 'MS-CAN'],
    [['bcm'], 'MS-CAN'],
    [['726', '7E0'], 'both'],
    [['PAM'], 'MS-CAN'],
    [['XYZ'], 'HS-CAN'],
    [['BCM', 'XYZ'], 'MS-CAN'],
    [[], undefined],
  ])('%j needs %s', (modules, network) => {
    expect(busForModules(modules)).toBe(network);
  });
});
