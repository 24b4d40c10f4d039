// How mod categories are shown. Only these eleven have an icon, a label and a filter button;
// the rest (gauges, mirrors, parking, calibration) show their key and are reached under "All".

export interface CategoryPresentation {
  key: string;
  icon: string;
  label: string;
}

export const categoryPresentation: readonly CategoryPresentation[] = [
  { key: 'comfort', icon: '🛋️', label: 'Comfort' },
  { key: 'lighting', icon: '💡', label: 'Lighting' },
  { key: 'display', icon: '📺', label: 'Display' },
  { key: 'camera', icon: '📷', label: 'Camera' },
  { key: 'hvac', icon: '❄️', label: 'HVAC' },
  { key: 'security', icon: '🔒', label: 'Security' },
  { key: 'performance', icon: '⚡', label: 'Performance' },
  { key: 'battery', icon: '🔋', label: 'Battery' },
  { key: 'infotainment', icon: '🎵', label: 'Infotainment' },
  { key: 'cosmetic', icon: '✨', label: 'Cosmetic' },
  { key: 'retrofit', icon: '🔧', label: 'Retrofit' },
];

export function categoryInfo(key: string): { icon?: string; label: string } {
  const entry = categoryPresentation.find((c) => c.key === key);
  return entry ? { icon: entry.icon, label: entry.label } : { label: key };
}
