import { describe, expect, it } from 'vitest';
import { editorModules, expectedNetwork, findEditorModule, searchEditorModules } from './editorModules';

describe('editor modules', () => {
  it.each([
    ['7d0', ['APIM']],
    ['door', ['DDM', 'PDM']],
    ['DOOR MODULE', ['DDM', 'PDM']],
    ['72', ['726', '720', '727', '724', '72F', '72E'].map((id) => findEditorModule(id)!.name)],
    ['nothing like it', []],
  ])('searching %j finds %j', (text, names) => {
    expect(searchEditorModules(text).map((m) => m.name)).toEqual(names);
  });

  it('lists all 22 modules for an empty search', () => {
    expect(searchEditorModules('  ')).toHaveLength(22);
    expect(new Set(editorModules.map((m) => m.id)).size).toBe(22);
  });

  it('looks for a module first where the truck has it, else on the listed network', () => {
    // The Sync module is listed on MS-CAN but answers on HS-CAN.
    expect(expectedNetwork(findEditorModule('7d0')!)).toBe('HS-CAN');
    expect(expectedNetwork(findEditorModule('726')!)).toBe('MS-CAN');
    expect(expectedNetwork(findEditorModule('7E4')!)).toBe('HS-CAN');
    expect(expectedNetwork(findEditorModule('72F')!)).toBe('MS-CAN');
  });
});
